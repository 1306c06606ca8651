/*
 * Runs a thread that asks healthy() once per interval and calls ping() if the answer is yes. The
 * destructor wakes the thread and joins it.
 */
#include "watchdog.h"

#include "threadsignals.h"

namespace Pharolux {

Watchdog::Watchdog(std::chrono::microseconds pingInterval, std::function<bool()> healthy, std::function<void()> ping)
    : interval(pingInterval)
    , healthy(std::move(healthy))
    , ping(std::move(ping))
{
    if (interval.count() <= 0)
        return;
    // The stop signals belong to the main thread.
    ThreadSignals blocked;
    thread = std::thread(&Watchdog::loop, this);
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so that the change cannot fall between the loop's test and its
        // wait, where the wake-up would be lost.
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void Watchdog::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // The callbacks run without the mutex; the first check comes at once, before any waiting.
        lock.unlock();
        if (healthy())
            ping();
        lock.lock();
        wake.wait_for(lock, interval, [this] { return stopping; });
    }
}

} // namespace Pharolux
