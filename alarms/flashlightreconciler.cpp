#include "flashlightreconciler.h"

#include <iostream>
#include <utility>

namespace Pharolux {

FlashLightReconciler::FlashLightReconciler(unsigned int delay, Switch switchTo, Replaced deviceReplaced)
    : delay(delay)
    , switchTo(std::move(switchTo))
    , deviceReplaced(std::move(deviceReplaced))
{
}

void FlashLightReconciler::step(long now, bool alarmsStand, long episodeStart)
{
    if (delay == 0)
        return;

    // The light is wanted on from the laboratory delay on, for as long as
    // alarms stand; the episode start stays until the watcher finds the map
    // empty.
    const bool wanted = alarmsStand && episodeStart != LONG_MIN && now >= episodeStart + static_cast<long>(delay);
    if (wantedOn.exchange(wanted) != wanted)
        std::cout << (wanted ? "Flash light on!" : "Flash light off!") << std::endl;

    // A relay in an unknown state (at start, after a failed switch) gets the
    // command, and so does one that differs from what is wanted: a switch that
    // failed is tried again on every step. A board that lost power or was
    // plugged in again has forgotten its state without a word: it hears the
    // wanted state again at once when its device node is a new one, and
    // every repeatInterval in any case.
    const bool stale = relayToldAt == LONG_MIN || now - relayToldAt >= repeatInterval;
    if (relayState != (wanted ? RelayState::On : RelayState::Off) || stale || deviceReplaced()) {
        if (drive(wanted))
            relayToldAt = now;
    }
}

bool FlashLightReconciler::switchOff()
{
    if (wantedOn.exchange(false))
        std::cout << "Flash light off!" << std::endl;
    return drive(false);
}

bool FlashLightReconciler::drive(bool on)
{
    // The first failure of a streak is reported; the steps after it stay quiet
    // until the relay takes a command again.
    if (!switchTo(on, !relayFailing)) {
        relayState = RelayState::Unknown;
        relayFailing = true;
        return false;
    }
    relayState = on ? RelayState::On : RelayState::Off;
    if (relayFailing) {
        relayFailing = false;
        std::cerr << "The flash light relay takes commands again." << std::endl;
    }
    return true;
}

} // namespace Pharolux
