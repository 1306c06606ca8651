/*
 * A flag kept under the mutex carries the wake-up to the waiting thread, even when it comes before
 * the wait.
 */
#include "wakeup.h"

namespace Pharolux {

void Wakeup::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    changed.notify_all();
}

bool Wakeup::waitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    const bool wasWoken = changed.wait_for(lock, limit, [this] { return woken; });
    // Several wakes before this point count as one.
    woken = false;
    return wasWoken;
}

} // namespace Pharolux
