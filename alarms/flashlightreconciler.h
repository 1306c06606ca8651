#ifndef PHAROLUX_FLASHLIGHTRECONCILER_H
#define PHAROLUX_FLASHLIGHTRECONCILER_H

#include <atomic>
#include <climits>
#include <functional>

namespace Pharolux {

// Brings the flash-light relay to the state the alarms ask for, one step a
// second: on from the laboratory delay after the episode's start for as long
// as alarms stand, off otherwise. A relay in an unknown state, or one that
// differs from what is wanted, gets the command again on every step; one that
// took it hears it again every repeat interval and whenever its device node
// leads to another device. Runs no thread and reads no clock.
class FlashLightReconciler
{
public:
    // The state of the relay as far as the daemon knows it: what it last
    // commanded with success, or Unknown before that and after a failure.
    enum class RelayState { Unknown, Off, On };

    // Switches the relay; report: say why it failed on standard error.
    using Switch = std::function<bool(bool on, bool report)>;
    // The device node now leads to another device than the one that took the
    // last command.
    using Replaced = std::function<bool()>;

    static constexpr long repeatInterval = 10;

    // A delay of 0 keeps the relay out of use.
    FlashLightReconciler(unsigned int delay, Switch switchTo, Replaced deviceReplaced);

    bool inUse() const { return delay != 0; }

    // One step: alarmsStand while alarms stand and the map follows the
    // broker; episodeStart on the monotonic clock (LONG_MIN: none).
    void step(long now, bool alarmsStand, long episodeStart);
    // At the stop: wanted off, and the relay told so; false when it did not take it.
    bool switchOff();

    // The state the light should be in; safe from any thread.
    bool isOn() const { return wantedOn.load(); }
    RelayState state() const { return relayState; }

private:
    bool drive(bool on);

    const unsigned int delay;
    Switch switchTo;
    Replaced deviceReplaced;
    // Written by the stepping thread only, atomic so that hosts may look.
    std::atomic<bool> wantedOn{false};
    // What the relay last took, and whether a streak of failed switches is
    // under way (reported once).
    RelayState relayState = RelayState::Unknown;
    // When the relay last took a command (monotonic).
    long relayToldAt = LONG_MIN;
    bool relayFailing = false;
};

} // namespace Pharolux

#endif
