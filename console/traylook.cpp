#include "traylook.h"

#include "statewords.h"

namespace Pharolux {

TrayLook TrayLook::of(const ConsoleState& state, long now, unsigned int desktopDelay)
{
    TrayLook look;
    // An alarm due outweighs a link that is down: people must look.
    if (state.alarmDue())
        look.icon = Icon::Alarm;
    else if (state.seeing())
        look.icon = Icon::Quiet;
    else
        look.icon = Icon::Offline;
    look.needsAttention = look.icon == Icon::Alarm;
    look.toolTipTitle = StateWords::alarms(state);
    look.toolTipText = StateWords::link(state, now);
    const std::string clip = StateWords::clip(state, desktopDelay);
    if (!clip.empty())
        look.toolTipText = clip + "\n" + look.toolTipText;
    return look;
}

} // namespace Pharolux
