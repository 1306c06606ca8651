#ifndef PHAROLUX_THREADSIGNALS_H
#define PHAROLUX_THREADSIGNALS_H

#include <csignal>

namespace Pharolux {

// The signals that stop the daemon in order.
inline constexpr int stopSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM};

// Keeps asynchronous signals, the stop signals among them, away from the
// threads that the program and the messaging library start, so that the
// kernel hands them to the main thread, whose sleep they cut short. Threads
// inherit the mask of the thread that creates them: a thread made while an
// instance lives blocks them from its very first instruction.
class ThreadSignals
{
public:
    // Blocks them in the calling thread until destruction.
    ThreadSignals();
    ~ThreadSignals();

    ThreadSignals(const ThreadSignals&) = delete;
    ThreadSignals& operator=(const ThreadSignals&) = delete;

    // Every signal but the faults a thread raises itself (SIGSEGV, SIGBUS,
    // ...), which must still reach it.
    static sigset_t blockedSignals();

private:
    sigset_t previousMask;
};

} // namespace Pharolux

#endif
