#ifndef PHAROLUX_STOPREQUEST_H
#define PHAROLUX_STOPREQUEST_H

#include <atomic>

namespace Pharolux {

// The process-wide request to stop in order, with the exit status it asks
// for: 0 from a stop signal, 1 when the daemon cannot go on (its broker lost
// for good). The first request wins. Safe to raise from a signal handler, and
// to check from any thread, also before the daemon has finished starting.
class StopRequest
{
public:
    static void raise(int exitStatus) noexcept;
    static bool isRaised() noexcept { return status.load() >= 0; }
    // The requested exit status; 0 while nothing was requested.
    static int exitStatus() noexcept;

private:
    static std::atomic<int> status; // -1 until raised
    static_assert(std::atomic<int>::is_always_lock_free, "raised from signal handlers");
};

} // namespace Pharolux

#endif
