/*
 * Carries news between the pair's link and this host's mail and desktop channels. A pass empties
 * the link's inbox, hands the told records to the gate, turns roster changes into notices and then
 * steps the gate; in the other direction, told() makes a record of accepted mail for the link to
 * publish. A loss and its return share one topic, so that the return can take back a mail still
 * waiting. The link pointer is atomic and may be null, so pass(), told() and the lead check each
 * load it once and work on that copy.
 */
#include "pairwatch.h"

#include "blindnessannouncer.h"
#include "desktopoutlet.h"
#include "mailchannel.h"
#include "noticetext.h"
#include "pairlink.h"

#include <utility>

namespace Pharolux {

// Cannot collide with a partnerTopic, whatever the instance is called: the fifth character is '-'
// here and ':' there.
const char* const PairWatch::leaderTopic = "pair-leader";

// The gate is built from mail and self, so both must stay declared before it in the class: members
// are initialised in that order.
PairWatch::PairWatch(MailChannel& mail, DesktopOutlet& desktop, std::string instance, bool mailInUse,
                     bool desktopInUse)
    : mail(mail)
    , desktop(desktop)
    , self(std::move(instance))
    , mailInUse(mailInUse)
    , desktopInUse(desktopInUse)
    // A host whose link is down announces its blindness itself, and that
    // nobody leads goes out whoever leads (nobody).
    , gate(mail, self, {BlindnessAnnouncer::noticeTopic},
           {BlindnessAnnouncer::linkNoticeTopicInPair, leaderTopic})
{
    // Until the broker answers, nobody leads here.
    gate.step(0, false, true);
    // Asks the link at the moment of the check, since wasLeading is only as fresh as the last
    // pass. The lambda captures this, so the channel must not call it once this object is gone.
    mail.setLeadCheck([this] {
        PairLink* link = pairLink.load();
        return link && link->leading();
    });
}

void PairWatch::pass(long now, long wallNow)
{
    PairLink* link = pairLink.load();
    if (link) {
        PairLink::Inbox inbox = link->take();
        for (const ToldRecord& record : inbox.told)
            gate.apply(record, now);
        for (const PairRoster::Change& change : inbox.changes)
            announce(change, now, wallNow);
    }
    // Read once, so that leading() and the gate agree for the whole pass. The gate steps last,
    // with this pass's records and notices already in place; without a link it gets the same
    // values as in the constructor.
    wasLeading = link && link->leading();
    gate.step(now, wasLeading, !link || link->isLinkDown());
}

void PairWatch::told(const MailChannel::Accepted& accepted)
{
    PairLink* link = pairLink.load();
    // Each host tells of its own link's blindness itself.
    if (!link || accepted.topic == BlindnessAnnouncer::linkNoticeTopicInPair)
        return;
    ToldRecord record;
    // A kind added to Accepted needs its own case here, or the record goes out without its kind
    // being set.
    switch (accepted.kind) {
    case MailChannel::Accepted::Kind::Alarms:
        record.kind = ToldRecord::Kind::Alarms;
        break;
    case MailChannel::Accepted::Kind::Reminder:
        record.kind = ToldRecord::Kind::Reminder;
        break;
    case MailChannel::Accepted::Kind::Notice:
        record.kind = ToldRecord::Kind::Notice;
        break;
    }
    record.topic = accepted.topic;
    record.recipients = accepted.recipients;
    record.pvs.reserve(accepted.pvs.size());
    for (const MailChannel::Waiting& item : accepted.pvs)
        record.pvs.push_back(ToldRecord::Pv{item.entry.getPVName(), item.entry.getTriggerTime()});
    link->publishTold(std::move(record));
}

void PairWatch::addMail(const std::string& topic, EMailSender::Notice notice, long now)
{
    if (mailInUse)
        mail.addNotice(topic, std::move(notice), now);
}

void PairWatch::addDesktop(const std::string& topic, DesktopNotification::Notice notice)
{
    if (desktopInUse)
        desktop.addNotice(topic, std::move(notice));
}

// Does not look at mailInUse: with mail off, a false result only leads to addMail(), which drops
// the notice.
bool PairWatch::withdrawMail(const std::string& topic)
{
    return mail.withdrawNotice(topic);
}

void PairWatch::announce(const PairRoster::Change& change, long now, long wallNow)
{
    using Kind = PairRoster::Change::Kind;
    using Event = NoticeText::PairEvent;
    switch (change.kind) {
    case Kind::PartnerLost: {
        lostSince[change.instance] = wallNow;
        const std::string topic = partnerTopic(change.instance);
        addMail(topic, NoticeText::pairMail(Event::PartnerLost, self, change.instance, wallNow, 0), now);
        addDesktop(topic, NoticeText::pairDesktop(Event::PartnerLost, self, change.instance, wallNow, 0));
        return;
    }
    case Kind::PartnerBack: {
        // Lost at 1000 and back at 1060 gives a notice from 1000 to 1060. Without a recorded loss
        // both times are 1060; the count() keeps operator[] from inserting a 0 as the start.
        const long since = lostSince.count(change.instance) ? lostSince[change.instance] : wallNow;
        lostSince.erase(change.instance);
        const std::string topic = partnerTopic(change.instance);
        // A loss that nobody was told of yet needs no return.
        if (!withdrawMail(topic))
            addMail(topic, NoticeText::pairMail(Event::PartnerBack, self, change.instance, since, wallNow),
                           now);
        // Shown even when the mail was withdrawn, as the result of withdrawMail() decides about
        // the mail alone.
        addDesktop(topic, NoticeText::pairDesktop(Event::PartnerBack, self, change.instance, since, wallNow));
        return;
    }
    case Kind::NoLeader:
        noLeaderSince = wallNow;
        addMail(leaderTopic, NoticeText::pairMail(Event::NoLeader, self, std::string(), wallNow, 0), now);
        addDesktop(leaderTopic, NoticeText::pairDesktop(Event::NoLeader, self, std::string(), wallNow, 0));
        return;
    case Kind::LeaderAgain:
        if (!withdrawMail(leaderTopic))
            addMail(leaderTopic,
                           NoticeText::pairMail(Event::LeaderAgain, self, change.instance, noLeaderSince, wallNow),
                           now);
        addDesktop(leaderTopic,
                          NoticeText::pairDesktop(Event::LeaderAgain, self, change.instance, noLeaderSince, wallNow));
        return;
    }
}

} // namespace Pharolux
