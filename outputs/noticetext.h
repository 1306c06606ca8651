#ifndef PHAROLUX_NOTICETEXT_H
#define PHAROLUX_NOTICETEXT_H

#include "desktopnotification.h"
#include "emailsender.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Pharolux {

// The texts with which the daemon tells people about itself rather than
// about an alarm: that it has gone blind, that it sees again, and that an
// episode is over. Times are wall-clock seconds, shown as the daemon's own
// lines show them.
class NoticeText
{
public:
    // What made the daemon blind: its link to the broker is down, or nothing
    // arrives on the alarm topic.
    enum class Blindness { LinkDown, Silence };

    static EMailSender::Notice blindMail(Blindness cause, long since, const std::string& topic);
    static EMailSender::Notice seeingMail(Blindness cause, long since, long until, const std::string& topic,
                                          bool keptByBroker);
    static DesktopNotification::Notice blindDesktop(Blindness cause, long since, const std::string& topic);
    static DesktopNotification::Notice seeingDesktop(Blindness cause, long since, long until,
                                                     const std::string& topic, bool keptByBroker);

    // Every alarm of an episode acknowledged or cleared; the PVs mailed in it.
    // Names at most allClearListLimit of the PVs, and how many more there were.
    static EMailSender::Notice allClearMail(long episodeStart, long episodeEnd, const std::vector<std::string>& mailed);
    static constexpr std::size_t allClearListLimit = 2000;

    // A redundant pair, as one instance (self) sees it: its partner (other)
    // is lost since a time, or back; no instance has led since a time, or
    // one (other) leads again.
    enum class PairEvent { PartnerLost, PartnerBack, NoLeader, LeaderAgain };
    static EMailSender::Notice pairMail(PairEvent event, const std::string& self, const std::string& other, long since,
                                        long until);
    static DesktopNotification::Notice pairDesktop(PairEvent event, const std::string& self, const std::string& other,
                                                   long since, long until);

    // A test through each channel, asked for by an operator on the running
    // daemon of this host: said so in the subject and the first line.
    static EMailSender::Notice testMail(const std::string& host, long askedAt);
    static DesktopNotification::Notice testDesktop(const std::string& host, long askedAt);

    // "dd. MMM yyyy hh:mm:ss" in local time.
    static std::string timeText(long secondsSinceEpoch);
};

} // namespace Pharolux

#endif
