/*
 * Drives the real scheduler, announcer, keeper and watcher over fake channels, all on one clock
 * that only passUntil() moves. Reported states enter the status map at once, and the watcher acts
 * on them in its next pass. The rig also serves as the link whose last message time report() sets.
 */
#include "policyrig.h"

namespace PharoluxTest {

// The members are built in the order of their declaration, so the map, the channels and the clock
// exist before the parts that are given them.
PolicyRig::PolicyRig(const Pharolux::AlarmSettings& settings, bool desktopMode, bool beedoAlarm)
    : settings(settings)
    , desktop(clock)
    , scheduler(map, mail, desktop, settings, desktopMode, beedoAlarm)
    , blindness(mail, desktop, settings, desktopMode)
    , keeper(map, scheduler, blindness, mail, desktop, settings)
    , watcher(map, scheduler, blindness, keeper, mail, desktop, [this] { return clock; }, [this] { return wallNow(); },
              false, wallOffset + clock)
{
}

void PolicyRig::report(const std::string& pv, const std::string& severity)
{
    report(pv, severity, wallNow());
}

void PolicyRig::report(const std::string& pv, const std::string& severity, long wallTime)
{
    Pharolux::AlarmStatusEntry entry(pv, severity, "HIHI_ALARM");
    // Only the entry carries the given wall time. The map and the link's last message time use the
    // rig's own clocks, so a wrong stamp does not make the link look silent.
    entry.setTriggerTime(wallTime);
    map.take(entry, clock);
    lastMessageTime = wallNow();
}

void PolicyRig::passUntil(long time)
{
    // Afterwards the clock stands one past the given time: from 1000, passUntil(1002) makes three
    // passes and leaves 1003. A time already gone by makes none.
    for (; clock <= time; ++clock)
        watcher.pass();
}

} // namespace PharoluxTest
