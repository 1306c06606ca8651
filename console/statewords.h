#ifndef PHAROLUX_STATEWORDS_H
#define PHAROLUX_STATEWORDS_H

#include "consolestate.h"

#include <string>

namespace Pharolux {

// The console's state in words for people, the same in the window and in
// the tray item's tool tip. Times are wall-clock times as the daemon writes
// them ("17. Dec 2026 01:51:07").
class StateWords
{
public:
    // How many alarms stand, or that they cannot be known: "No alarm
    // stands.", "1 alarm stands.", "3 alarms stand.".
    static std::string alarms(const ConsoleState& state);
    // What the alarm clip does: sounds, silenced, waits for the delay; empty
    // when it is not in use or nothing stands.
    static std::string clip(const ConsoleState& state, unsigned int desktopDelay);
    // The link to the broker: connecting (and how long the broker has been
    // waited for), subscribed, down and reconnecting, lost for good, failed;
    // and a blindness.
    static std::string link(const ConsoleState& state, long now);
};

} // namespace Pharolux

#endif
