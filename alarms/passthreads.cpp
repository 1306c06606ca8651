/*
 * Two loops run on threads of their own while one atomic flag stays set; the watcher pauses on a
 * wakeup that can be cut short, the flash-light loop sleeps a plain second. Each loop stores the
 * time at the top of a round, and makingProgress() compares these times with a limit. The flag and
 * the times are set before the threads exist.
 */
#include "passthreads.h"

#include "exceptionhandler.h"
#include "threadsignals.h"

#include <unistd.h>

namespace Pharolux {

PassThreads::PassThreads()
    : wakeup(std::make_shared<Wakeup>())
{
}

PassThreads::~PassThreads()
{
    stop();
}

void PassThreads::start(Pass watcherPass, Pass flashLightStep)
{
    // Threads inherit the mask: they must never take the stop signals.
    ThreadSignals blocked;
    // From their initial 0 the beats could look stale before a thread has made its first round.
    const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    watcherBeat.store(started);
    flashLightBeat.store(started);
    isRunning.store(true);
    flashLightRuns = static_cast<bool>(flashLightStep);
    watcherThread = boost::thread([this, watcherPass] {
        runEverySecond(watcherPass, "checking the alarm status map.", watcherBeat, wakeup.get());
    });
    if (!flashLightRuns)
        return;
    try {
        flashLightThread = boost::thread([this, flashLightStep] {
            runEverySecond(flashLightStep, "operating the flash light.", flashLightBeat, nullptr);
        });
    } catch (...) {
        // The watcher already runs by now: it is ended and joined before the exception leaves.
        stop();
        throw;
    }
}

void PassThreads::stop()
{
    isRunning.store(false);
    wakeup->wake();
    if (watcherThread.joinable())
        watcherThread.join();
    if (flashLightThread.joinable())
        flashLightThread.join();
}

void PassThreads::runEverySecond(const Pass& pass, const char* context, Beat& beat, Wakeup* wakeUp)
{
    // The flag is tested before each sleep: once cleared, the current sleep and
    // pass still run. A failed pass is reported and the next one runs.
    while (isRunning.load()) {
        // Stored before the pause and the pass, so it ages by both: with a pass of 3 s it reaches
        // about 4 s, which the limit must exceed.
        beat.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (wakeUp)
            wakeUp->waitFor(std::chrono::seconds(1));
        else
            sleep(1);
        ReportExceptions(context, false, [&pass] { pass(); });
    }
}

bool PassThreads::makingProgress(std::chrono::steady_clock::time_point now,
                                 std::chrono::steady_clock::duration limit) const
{
    using Clock = std::chrono::steady_clock;
    const auto fresh = [&](const Beat& beat) { return now - Clock::time_point(Clock::duration(beat.load())) <= limit; };
    if (!isRunning.load())
        return true;
    if (!fresh(watcherBeat))
        return false;
    // Without a flash-light step its beat stays at the start time, so it is not judged.
    return !flashLightRuns || fresh(flashLightBeat);
}

} // namespace Pharolux
