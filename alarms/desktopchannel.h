#ifndef PHAROLUX_DESKTOPCHANNEL_H
#define PHAROLUX_DESKTOPCHANNEL_H

#include "alarmstatusentry.h"
#include "notificationworker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// Shows desktop notifications on a worker thread of its own, one at a time,
// so that a notification server that hangs (a bus call waits 25 s) holds up
// neither the watcher nor the stop. It tells the watcher how each show went;
// the watcher decides what to show again. A failure is reported on standard
// error when a streak of failures begins, and once more when a notification
// gets through again.
class DesktopChannel
{
public:
    // Shows one notification; false with the reason when it could not.
    using Show = std::function<bool(const std::vector<AlarmStatusEntry>&, std::string* failure)>;

    // Shows through DesktopNotification unless a test gives another way.
    explicit DesktopChannel(Show show = Show());
    ~DesktopChannel();

    DesktopChannel(const DesktopChannel&) = delete;
    DesktopChannel& operator=(const DesktopChannel&) = delete;

    // Starts showing the entries; false unless idle().
    bool start(std::vector<AlarmStatusEntry> entries);
    // No show has been started whose outcome has not been taken yet.
    bool idle() const { return !started; }

    // Once the show started last has ended: whether it was shown. Empty while
    // it runs, and when its outcome was already taken.
    std::optional<bool> takeOutcome();

    bool waitIdle(NotificationWorker::Clock::time_point deadline) const;
    // Waits for a show under way until the deadline; true when the worker has ended.
    bool stop(NotificationWorker::Clock::time_point deadline);

private:
    struct Result;

    Show show;
    std::shared_ptr<Result> result;
    bool started = false;
    bool failing = false;
    NotificationWorker worker;
};

} // namespace Pharolux

#endif
