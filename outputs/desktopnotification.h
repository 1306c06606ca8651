#ifndef PHAROLUX_DESKTOPNOTIFICATION_H
#define PHAROLUX_DESKTOPNOTIFICATION_H

#include "alarmstatusentry.h"

#include <vector>

namespace Pharolux {

// The desktop notification of alarms, through libnotify on the session bus.
class DesktopNotification
{
public:
    // Sets libnotify up under the application name of the alarm notifications,
    // and releases it again; called once by the process that shows them.
    static void initialise();
    static void shutdown();

    // Shows one critical, never-expiring notification that lists the PV names.
    // Does nothing before initialise(); failures are ignored.
    static void show(const std::vector<AlarmStatusEntry>& entries);
};

} // namespace Pharolux

#endif
