#include "signalfreethreads.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace openwire {

namespace {

sigset_t asynchronousSignals()
{
    sigset_t set;
    sigfillset(&set);
    // Faults raised by the thread itself must still reach it.
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, synchronous);
    return set;
}

} // namespace

void SignalFreeThreads::blockInCaller(sigset_t* previous)
{
    const sigset_t set = asynchronousSignals();
    pthread_sigmask(SIG_BLOCK, &set, previous);
}

void SignalFreeThreads::restoreInCaller(const sigset_t& previous)
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace openwire
