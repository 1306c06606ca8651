#ifndef PHAROLUX_SYSTEMDNOTIFIER_H
#define PHAROLUX_SYSTEMDNOTIFIER_H

#include <chrono>
#include <string>

namespace Pharolux {

// Tells the service manager how the daemon is doing (sd_notify). Without
// NOTIFY_SOCKET in the environment every call does nothing.
class SystemdNotifier
{
public:
    static void ready();
    static void status(const std::string& text);
    static void stopping();
    static void watchdog();

    // Half the unit's WatchdogSec=, the interval at which to ping; zero when
    // the unit asks for no watchdog.
    static std::chrono::microseconds watchdogPingInterval();
};

} // namespace Pharolux

#endif
