#include "systemdnotifier.h"

#include <systemd/sd-daemon.h>

namespace Pharolux {

namespace {

void notify(const std::string& state)
{
    // 0: keep NOTIFY_SOCKET, the watchdog and the status come from the same process all its life.
    sd_notify(0, state.c_str());
}

} // namespace

void SystemdNotifier::ready()
{
    notify("READY=1");
}

void SystemdNotifier::status(const std::string& text)
{
    // One line per message: a line break would end the assignment.
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    notify("STATUS=" + line);
}

void SystemdNotifier::stopping()
{
    notify("STOPPING=1");
}

void SystemdNotifier::watchdog()
{
    notify("WATCHDOG=1");
}

std::chrono::microseconds SystemdNotifier::watchdogPingInterval()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec / 2);
}

} // namespace Pharolux
