#ifndef PHAROLUX_DESKTOPOUTLET_H
#define PHAROLUX_DESKTOPOUTLET_H

#include "alarmstatusentry.h"
#include "desktopnotification.h"
#include "statusboard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// What the alarm policy asks of the desktop channel: one show at a time and
// how it went, and notices about the daemon itself. DesktopChannel is the
// one the daemon runs; tests put a channel of their own in its place.
class DesktopOutlet
{
public:
    // A notice as it is kept across a restart.
    struct KeptNotice
    {
        std::string topic;
        DesktopNotification::Notice notice;
    };

    virtual ~DesktopOutlet() = default;

    // Starts showing the entries; false unless idle().
    virtual bool start(std::vector<AlarmStatusEntry> entries) = 0;
    // The same as a reminder of entries still in alarm.
    virtual bool startReminder(std::vector<AlarmStatusEntry> entries) = 0;
    // No show has been started whose outcome has not been taken yet.
    virtual bool idle() const = 0;
    // Once the show of alarms (or of a reminder) started last has ended:
    // whether it was shown. Empty otherwise.
    virtual std::optional<bool> takeOutcome() = 0;
    // A notice to show; one on the same matter (a non-empty topic) not shown
    // yet is replaced.
    virtual void addNotice(const std::string& topic, DesktopNotification::Notice notice) = 0;
    // Starts showing the oldest notice; false unless idle() and one waits.
    virtual bool startNotice() = 0;
    // A notice waits, and the show before was not one: it goes before alarms.
    virtual bool noticeTurn() const = 0;
    // Every notice not shown yet, oldest first.
    virtual std::vector<KeptNotice> keptNotices() const = 0;
    virtual void restoreNotices(std::vector<KeptNotice> kept) = 0;
    // Changes whenever the notices waiting change.
    virtual std::uint64_t noticeChanges() const = 0;
    // The PVs of each notification whose "Acknowledge" a person chose since
    // the last call (where the channel offers it).
    virtual std::vector<std::vector<std::string>> takeAcknowledged() { return {}; }
    // What it has to do, for the status of the running daemon.
    virtual StatusBoard::Channel state() const
    {
        StatusBoard::Channel channel;
        channel.inUse = true;
        channel.noticesWaiting = keptNotices().size();
        channel.busy = !idle();
        return channel;
    }
};

} // namespace Pharolux

#endif
