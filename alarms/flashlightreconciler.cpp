#include "flashlightreconciler.h"

#include "tellinglog.h"

#include <ctime>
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
    const bool wantedByAlarms =
        alarmsStand && episodeStart != LONG_MIN && now >= episodeStart + static_cast<long>(delay);
    if (wantedOn.exchange(wantedByAlarms) != wantedByAlarms)
        std::cout << (wantedByAlarms ? "Flash light on!" : "Flash light off!") << std::endl;

    // A test begins: the relay is told at once, whatever it took before.
    TestDone startedTest;
    {
        std::lock_guard<std::mutex> lock(testMutex);
        if (testDone && !testRunning.load()) {
            startedTest = std::move(testDone);
            testDone = nullptr;
            testUntil = now + testSeconds;
            testRunning.store(true);
        }
    }
    if (startedTest) {
        std::cout << "Flash light on for a test!" << std::endl;
        const bool taken = drive(true);
        if (taken)
            relayToldAt = now;
        tell(true, taken, 1, true);
        startedTest(taken, taken ? "the relay took the command to switch on"
                                 : "the relay did not take the command to switch on");
        return;
    }
    if (testRunning.load() && now >= testUntil) {
        testRunning.store(false);
        std::cout << (wantedByAlarms ? "Flash light test over; it stays on for the alarms."
                                     : "Flash light off after the test.")
                  << std::endl;
    }
    const bool wanted = wantedByAlarms || testRunning.load();

    // A relay in an unknown state (at start, after a failed switch) gets the
    // command, and so does one that differs from what is wanted: a switch that
    // failed is tried again on every step. A board that lost power or was
    // plugged in again has forgotten its state without a word: it hears the
    // wanted state again at once when its device node is a new one, and
    // every repeatInterval in any case.
    const RelayState target = wanted ? RelayState::On : RelayState::Off;
    const bool stale = relayToldAt == LONG_MIN || now - relayToldAt >= repeatInterval;
    const bool mustDrive = relayState.load() != target || stale || deviceReplaced();
    // The log hears of what the alarms change, not of the repeats or the
    // tests: once the relay is in the state they want, or fails to get there.
    const RelayState alarmTarget = wantedByAlarms ? RelayState::On : RelayState::Off;
    const bool change = toldState != alarmTarget && wanted == wantedByAlarms;
    if (change && !mustDrive) {
        // A test had it there already.
        tell(wantedByAlarms, true, 1, false);
        toldState = alarmTarget;
    }
    if (!mustDrive)
        return;
    const bool firstOfStreak = !relayFailing;
    const bool taken = drive(wanted);
    if (taken)
        relayToldAt = now;
    if (!change)
        return;
    ++triesOfWanted;
    if (taken || firstOfStreak)
        tell(wanted, taken, triesOfWanted, false);
    if (taken) {
        toldState = target;
        triesOfWanted = 0;
    }
}

void FlashLightReconciler::test(long seconds, TestDone done)
{
    std::unique_lock<std::mutex> lock(testMutex);
    if (testDone || testRunning.load()) {
        lock.unlock();
        done(false, "a test of the flash light is under way already");
        return;
    }
    testSeconds = seconds;
    testDone = std::move(done);
}

bool FlashLightReconciler::switchOff()
{
    if (wantedOn.exchange(false))
        std::cout << "Flash light off!" << std::endl;
    testRunning.store(false);
    const bool taken = drive(false);
    if (taken && toldState != RelayState::Off) {
        tell(false, true, 1, false);
        toldState = RelayState::Off;
    }
    return taken;
}

bool FlashLightReconciler::drive(bool on)
{
    // The first failure of a streak is reported; the steps after it stay quiet
    // until the relay takes a command again.
    if (!switchTo(on, !relayFailing)) {
        relayState.store(RelayState::Unknown);
        relayFailing = true;
        return false;
    }
    relayState.store(on ? RelayState::On : RelayState::Off);
    if (relayFailing) {
        relayFailing = false;
        std::cerr << "The flash light relay takes commands again." << std::endl;
    }
    return true;
}

void FlashLightReconciler::tell(bool on, bool taken, unsigned int attempt, bool test)
{
    if (!log)
        return;
    Telling telling;
    telling.channel = Telling::Channel::FlashLight;
    telling.kind = test ? Telling::Kind::Test : (on ? Telling::Kind::Alarm : Telling::Kind::AllClear);
    telling.subject = test ? "Flash light test" : (on ? "Flash light on" : "Flash light off");
    telling.outcome = taken ? Telling::Outcome::Switched : Telling::Outcome::NotSwitched;
    telling.attempt = attempt;
    if (!taken)
        telling.detail = test ? "the relay did not answer" : "commanded again every second";
    telling.at = static_cast<long>(std::time(nullptr));
    log->record(telling);
}

} // namespace Pharolux
