/*
 * Turns each change that the blindness watch reports into a line on standard error and a notice
 * for each channel in use. The constructor settles which channels are in use and how a pair's host
 * is named; after that, check steps the watch and passes a change on to announce, which picks the
 * matter and hands the texts to the outlets.
 */
#include "blindnessannouncer.h"

#include "desktopoutlet.h"
#include "mailoutlet.h"
#include "noticetext.h"

#include <iostream>

namespace Pharolux {

namespace {

NoticeText::Blindness noticeCause(BlindnessWatch::Cause cause)
{
    return cause == BlindnessWatch::Cause::LinkDown ? NoticeText::Blindness::LinkDown : NoticeText::Blindness::Silence;
}

} // namespace

const char* const BlindnessAnnouncer::noticeTopic = "blindness";
const char* const BlindnessAnnouncer::linkNoticeTopicInPair = "blindness:link";

// A delay of 0 leaves its channel out. linkTopic is computed from host, so host must stay declared
// before it in the class; with an empty host both causes share one matter.
BlindnessAnnouncer::BlindnessAnnouncer(MailOutlet& mail, DesktopOutlet& desktop, const AlarmSettings& settings,
                                       bool desktopMode)
    : mail(mail)
    , desktop(desktop)
    , timeout(settings.blindnessTimeout)
    , topic(settings.topic)
    , mailInUse(!desktopMode && settings.emailDelay != 0)
    , desktopInUse(settings.desktopDelay != 0)
    , host(!desktopMode && settings.inPair() ? settings.pairInstance : std::string())
    , linkTopic(host.empty() ? noticeTopic : linkNoticeTopicInPair)
{
}

bool BlindnessAnnouncer::check(long now, long wallNow, const BlindnessWatch::LinkView& link, bool keptByBroker)
{
    // The step also moves the watch's state on, so a change comes back only once and must be
    // announced now. With a timeout of 60 and a link first seen down at 100, the look at 159 gives
    // nothing and the one at 160 gives the change.
    const std::optional<BlindnessWatch::Change> change = blindness.step(now, wallNow, timeout, link);
    if (!change)
        return false;
    announce(*change, keptByBroker, now);
    return true;
}

void BlindnessAnnouncer::announce(const BlindnessWatch::Change& change, bool keptByBroker, long now)
{
    const NoticeText::Blindness cause = noticeCause(change.cause);
    if (change.blind) {
        std::cerr << (change.cause == BlindnessWatch::Cause::LinkDown
                          ? "The daemon is blind: its link to the message broker has been down since "
                              + NoticeText::timeText(change.since) + ".\n"
                          : "The daemon is blind: nothing has arrived on the alarm topic \"" + topic + "\" since "
                              + NoticeText::timeText(change.since) + ".\n")
                  << std::flush;
    } else {
        std::cerr << ("The daemon sees the alarms again; it was blind since " + NoticeText::timeText(change.since)
                      + ".\n")
                  << std::flush;
    }
    // The end of a blindness carries the cause it began with, so both notices fall under the same
    // matter.
    const std::string matter = change.cause == BlindnessWatch::Cause::LinkDown ? linkTopic : noticeTopic;
    const std::string label = host.empty() ? std::string() : " (" + host + ")";
    if (mailInUse) {
        // change.until is 0 while blind, so only the seeing texts take it.
        EMailSender::Notice notice = change.blind
                                         ? NoticeText::blindMail(cause, change.since, topic)
                                         : NoticeText::seeingMail(cause, change.since, change.until, topic, keptByBroker);
        notice.subject += label;
        mail.addNotice(matter, std::move(notice), now);
    }
    if (desktopInUse) {
        DesktopNotification::Notice notice =
            change.blind ? NoticeText::blindDesktop(cause, change.since, topic)
                         : NoticeText::seeingDesktop(cause, change.since, change.until, topic, keptByBroker);
        notice.summary += label;
        desktop.addNotice(matter, std::move(notice));
    }
}

} // namespace Pharolux
