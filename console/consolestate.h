#ifndef PHAROLUX_CONSOLESTATE_H
#define PHAROLUX_CONSOLESTATE_H

#include "statusboard.h"

#include <string>

namespace Pharolux {

// What the console knows of its alarm tracking at one moment: whether it is
// subscribed, and if so how the watcher's last pass found the alarms, the
// link and the blindness. The window and the tray item both show it.
struct ConsoleState
{
    enum class Phase {
        Connecting, // the connector is being built: the broker has not answered yet
        Running,    // subscribed; the view tells the rest
        Failed,     // could not subscribe; tried again at retryAt
        Lost,       // the broker was lost for good; connecting again at retryAt
    };

    Phase phase = Phase::Connecting;
    // Wall clock, seconds: since when in this phase, when the next attempt is.
    long phaseSince = 0;
    long retryAt = 0;
    // Why it failed, in the words of the tracking.
    std::string reason;
    std::string brokerURI;
    std::string topic;
    // The clip is played at all (ConsoleAlarmClip).
    bool clipInUse = false;
    // While running: the watcher's last pass.
    StatusBoard::View view;

    bool running() const { return phase == Phase::Running; }
    // Alarms stand and have stood for the desktop delay: the alarm look.
    bool alarmDue() const { return running() && view.alarms != 0 && view.alarmDue; }
    // The alarms can be seen: subscribed, the link up, not blind.
    bool seeing() const { return running() && view.linkUp && !view.blind; }
};

} // namespace Pharolux

#endif
