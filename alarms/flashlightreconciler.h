#ifndef PHAROLUX_FLASHLIGHTRECONCILER_H
#define PHAROLUX_FLASHLIGHTRECONCILER_H

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <string>

namespace Pharolux {

class TellingLog;

// Brings the flash-light relay to the state the alarms ask for, one step a
// second: on from the laboratory delay after the episode's start for as long
// as alarms stand, off otherwise. A relay in an unknown state, or one that
// differs from what is wanted, gets the command again on every step; one that
// took it hears it again every repeat interval and whenever its device node
// leads to another device. A test holds it on for a while as well, without
// ever switching off a light that alarms hold on. Runs no thread and reads no
// clock.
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
    // How a test's command went: whether the relay took it, and in words.
    using TestDone = std::function<void(bool answered, const std::string& detail)>;

    static constexpr long repeatInterval = 10;

    // A delay of 0 keeps the relay out of use.
    FlashLightReconciler(unsigned int delay, Switch switchTo, Replaced deviceReplaced);

    bool inUse() const { return delay != 0; }
    // Writes down each change of the light the relay took, and the first
    // that it did not of a streak; set it before the first step.
    void setLog(TellingLog* newLog) { log = newLog; }

    // One step: alarmsStand while alarms stand and the map follows the
    // broker; episodeStart on the monotonic clock (LONG_MIN: none).
    void step(long now, bool alarmsStand, long episodeStart);
    // At the stop: wanted off, and the relay told so; false when it did not take it.
    bool switchOff();

    // From any thread: at the next step the light goes on (it is commanded
    // even when it is on already, to see that the relay answers) and stays on
    // for this many seconds, then follows the alarms again. done is called on
    // the stepping thread with the outcome of that command. A test asked for
    // while one runs is told so at once.
    void test(long seconds, TestDone done);

    // The state the alarms want the light in; safe from any thread.
    bool isOn() const { return wantedOn.load(); }
    // Safe from any thread.
    RelayState state() const { return relayState.load(); }
    bool testing() const { return testRunning.load(); }

private:
    bool drive(bool on);
    void tell(bool on, bool taken, unsigned int attempt, bool test);

    const unsigned int delay;
    Switch switchTo;
    Replaced deviceReplaced;
    TellingLog* log = nullptr;
    // Written by the stepping thread only, atomic so that hosts may look.
    std::atomic<bool> wantedOn{false};
    // What the relay last took, and whether a streak of failed switches is
    // under way (reported once).
    std::atomic<RelayState> relayState{RelayState::Unknown};
    // When the relay last took a command (monotonic).
    long relayToldAt = LONG_MIN;
    bool relayFailing = false;
    // The state of the alarms' light last written down (a light off at the
    // start tells nobody anything), and the tries since it was wanted.
    RelayState toldState = RelayState::Off;
    unsigned int triesOfWanted = 0;

    // A test asked for and not yet begun; one under way, until when.
    std::mutex testMutex;
    long testSeconds = 0;
    TestDone testDone;
    std::atomic<bool> testRunning{false};
    long testUntil = LONG_MIN;
};

} // namespace Pharolux

#endif
