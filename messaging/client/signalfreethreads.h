#ifndef PHAROLUX_OPENWIRE_SIGNALFREETHREADS_H
#define PHAROLUX_OPENWIRE_SIGNALFREETHREADS_H

#include <signal.h>

#include <thread>
#include <utility>

namespace openwire {

// The library's threads leave asynchronous signals (SIGINT, SIGTERM, ...) to
// the application's threads: a termination signal must interrupt the main
// thread's sleep, not land on a reader or a delivery thread. They block the
// same signals as the application's own threads (ThreadSignals).
class SignalFreeThreads
{
public:
    // Starts a thread that blocks them from its very first instruction: the
    // creating thread blocks them for the moment of creation, so that the
    // new thread inherits the mask.
    template <class Function>
    static std::thread start(Function&& function)
    {
        sigset_t previous;
        blockInCaller(&previous);
        std::thread thread;
        try {
            thread = std::thread(std::forward<Function>(function));
        } catch (...) {
            restoreInCaller(previous);
            throw;
        }
        restoreInCaller(previous);
        return thread;
    }

private:
    static void blockInCaller(sigset_t* previous);
    static void restoreInCaller(const sigset_t& previous);
};

} // namespace openwire

#endif
