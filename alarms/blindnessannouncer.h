#ifndef PHAROLUX_BLINDNESSANNOUNCER_H
#define PHAROLUX_BLINDNESSANNOUNCER_H

#include "alarmsettings.h"
#include "blindnesswatch.h"

#include <string>

namespace Pharolux {

class DesktopOutlet;
class MailOutlet;

// Tells people when the daemon goes blind and when it sees again: looks at
// the link once a pass through its BlindnessWatch and turns each change into
// a line on standard error and a notice for each channel in use (a newer
// notice on the matter replaces one still waiting). Runs no thread; called
// by the watcher under the status map's lock.
class BlindnessAnnouncer
{
public:
    BlindnessAnnouncer(MailOutlet& mail, DesktopOutlet& desktop, const AlarmSettings& settings, bool desktopMode);

    BlindnessAnnouncer(const BlindnessAnnouncer&) = delete;
    BlindnessAnnouncer& operator=(const BlindnessAnnouncer&) = delete;

    // One look at the link; true when a change was announced. keptByBroker:
    // a durable subscription, so the changes of a gap follow once it ends.
    bool check(long now, long wallNow, const BlindnessWatch::LinkView& link, bool keptByBroker);
    void announce(const BlindnessWatch::Change& change, bool keptByBroker, long now);

    BlindnessWatch& watch() { return blindness; }
    const BlindnessWatch& watch() const { return blindness; }

    // The matter of the notices about blindness, which replace each other
    // while they wait. In a pair a host whose own link is down cannot know
    // whether another leads: it announces that blindness and its end itself,
    // under a matter of its own that the others leave alone, naming the host.
    static const char* const noticeTopic;
    static const char* const linkNoticeTopicInPair;

private:
    MailOutlet& mail;
    DesktopOutlet& desktop;
    const unsigned int timeout;
    const std::string topic;
    const bool mailInUse;
    const bool desktopInUse;
    // In a pair: the host's name for the notices, and their matter when the link is down.
    const std::string host;
    const std::string linkTopic;
    BlindnessWatch blindness;
};

} // namespace Pharolux

#endif
