#ifndef PHAROLUX_THREADSIGNALS_H
#define PHAROLUX_THREADSIGNALS_H

#include <csignal>

namespace Pharolux {

// The signals that stop the daemon in order.
inline constexpr int stopSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM};

// Keeps the daemon's termination signals away from worker threads, so that
// the kernel hands them to the main thread, whose sleep they cut short.
// Threads inherit the mask of the thread that creates them.
class ThreadSignals
{
public:
    // Blocks the termination signals in the calling thread until destruction.
    ThreadSignals();
    ~ThreadSignals();

    ThreadSignals(const ThreadSignals&) = delete;
    ThreadSignals& operator=(const ThreadSignals&) = delete;

    // Blocks them in the calling thread for good.
    static void blockTerminationSignals();

private:
    static sigset_t terminationSignals();
    sigset_t previousMask;
};

} // namespace Pharolux

#endif
