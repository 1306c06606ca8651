#ifndef PHAROLUX_PAIRWATCH_H
#define PHAROLUX_PAIRWATCH_H

#include "desktopnotification.h"
#include "emailsender.h"
#include "mailchannel.h"
#include "pairmailgate.h"
#include "pairroster.h"

#include <atomic>
#include <map>
#include <string>

namespace Pharolux {

class DesktopOutlet;
class PairLink;

// The pair as the watcher sees it at each pass: lets the mail go only while
// this instance leads, applies what the others told, and announces the
// partner's loss and return and a pair without a leader, each once, by mail
// (which only the leader sends, except the news that nobody leads) and on
// this host's desktop. Runs on the watcher's thread; the link is set once
// the broker answers, and until then nobody leads here.
class PairWatch
{
public:
    // mailInUse, desktopInUse: whether the channel tells people anything at
    // all (a delay of 0 switches it off), as for the blindness notices.
    PairWatch(MailChannel& mail, DesktopOutlet& desktop, std::string instance, bool mailInUse, bool desktopInUse);

    void setLink(PairLink* link) { pairLink.store(link); }
    // What a server took, for the others: their lists lose it.
    void told(const MailChannel::Accepted& accepted);
    // Before the mail channel's step; times of the watcher's clocks.
    void pass(long now, long wallNow);
    bool leading() const { return wasLeading; }

    // The matter of the notice on each of these.
    static std::string partnerTopic(const std::string& partner) { return "pair:" + partner; }
    static const char* const leaderTopic;

private:
    void announce(const PairRoster::Change& change, long now, long wallNow);
    void addMail(const std::string& topic, EMailSender::Notice notice, long now);
    void addDesktop(const std::string& topic, DesktopNotification::Notice notice);
    bool withdrawMail(const std::string& topic);

    MailChannel& mail;
    DesktopOutlet& desktop;
    const std::string self;
    const bool mailInUse;
    const bool desktopInUse;
    PairMailGate gate;
    std::atomic<PairLink*> pairLink{nullptr};
    bool wasLeading = false;
    // Since when each partner is lost, and since when nobody leads (wall clock).
    std::map<std::string, long> lostSince;
    long noLeaderSince = 0;
};

} // namespace Pharolux

#endif
