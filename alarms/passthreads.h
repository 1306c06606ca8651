#ifndef PHAROLUX_PASSTHREADS_H
#define PHAROLUX_PASSTHREADS_H

#include "wakeup.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace Pharolux {

// The two threads of the alarm tracking: the watcher, which runs its pass
// about once a second and at once when woken, and the flash-light thread,
// which runs its step once a second. Each notes a heartbeat as it goes
// round, for the service manager's watchdog. The threads block the stop
// signals; a pass that throws is reported and the next one runs.
class PassThreads
{
public:
    using Pass = std::function<void()>;

    PassThreads();
    ~PassThreads();

    PassThreads(const PassThreads&) = delete;
    PassThreads& operator=(const PassThreads&) = delete;

    // Starts the watcher, and the flash-light thread when a step is given.
    void start(Pass watcherPass, Pass flashLightStep);
    // Ends both after their current pass and joins them (about a second).
    void stop();
    bool running() const { return isRunning.load(); }

    // Cuts the watcher's pause short; shared with the channels' workers.
    const std::shared_ptr<Wakeup>& watcherWakeup() const { return wakeup; }

    // True while each running thread has gone round its loop within the limit.
    bool makingProgress(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit) const;

private:
    using Beat = std::atomic<std::chrono::steady_clock::rep>;
    void runEverySecond(const Pass& pass, const char* context, Beat& beat, Wakeup* wakeup);

    std::shared_ptr<Wakeup> wakeup;
    std::atomic<bool> isRunning{false};
    bool flashLightRuns = false;
    boost::thread watcherThread;
    boost::thread flashLightThread;
    // When each of the two last went round its loop (steady_clock ticks).
    Beat watcherBeat{0};
    Beat flashLightBeat{0};
};

} // namespace Pharolux

#endif
