#include "desktopchannel.h"

#include "desktopnotification.h"

#include <iostream>

namespace Pharolux {

// Written by the worker thread before it marks itself idle, read by the owner
// only once it is; shared, so that a show left behind at exit still has it.
struct DesktopChannel::Result
{
    bool shown = false;
    std::string failure;
};

DesktopChannel::DesktopChannel(Show show)
    : show(show ? std::move(show) : Show(&DesktopNotification::show))
    , result(std::make_shared<Result>())
{
}

DesktopChannel::~DesktopChannel() = default;

bool DesktopChannel::start(std::vector<AlarmStatusEntry> entries)
{
    if (started || worker.busy())
        return false;
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    Show body = show;
    started = worker.start([slot, body, entries = std::move(entries)] {
        slot->shown = body(entries, &slot->failure);
    });
    return started;
}

std::optional<bool> DesktopChannel::takeOutcome()
{
    if (!started || worker.busy())
        return std::nullopt;
    started = false;
    if (!result->shown && !failing) {
        failing = true;
        std::cerr << "Cannot show the desktop notification, trying again while the alarm stands: "
                         + (result->failure.empty() ? std::string("no reason given") : result->failure) + "\n"
                  << std::flush;
    } else if (result->shown && failing) {
        failing = false;
        std::cerr << "Desktop notifications are shown again.\n" << std::flush;
    }
    return result->shown;
}

bool DesktopChannel::waitIdle(NotificationWorker::Clock::time_point deadline) const
{
    return worker.waitIdle(deadline);
}

bool DesktopChannel::stop(NotificationWorker::Clock::time_point deadline)
{
    return worker.stop(deadline);
}

} // namespace Pharolux
