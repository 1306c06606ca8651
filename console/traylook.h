#ifndef PHAROLUX_TRAYLOOK_H
#define PHAROLUX_TRAYLOOK_H

#include "consolestate.h"

#include <string>

namespace Pharolux {

// How the tray item looks for a state of the console: its icon, whether it
// asks for attention, and its tool tip.
struct TrayLook
{
    enum class Icon {
        Quiet,   // no alarm has stood for the desktop delay
        Alarm,   // one has: red, asking for attention
        Offline, // the alarms cannot be seen (not subscribed, link down, blind)
    };

    Icon icon = Icon::Offline;
    bool needsAttention = false;
    std::string toolTipTitle;
    std::string toolTipText;

    // now: the wall clock; desktopDelay: the delay after which an alarm asks
    // for attention.
    static TrayLook of(const ConsoleState& state, long now, unsigned int desktopDelay);
};

} // namespace Pharolux

#endif
