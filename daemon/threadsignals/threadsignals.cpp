/*
 * Blocks the stop signals in the calling thread, either for the lifetime of an object or for good.
 */
#include "threadsignals.h"

#include <pthread.h>

namespace Pharolux {

sigset_t ThreadSignals::terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : stopSignals)
        sigaddset(&set, signalNumber);
    return set;
}

ThreadSignals::ThreadSignals()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

ThreadSignals::~ThreadSignals()
{
    // Restores the saved mask instead of unblocking the set, so signals that were blocked before
    // stay blocked and nested objects work.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void ThreadSignals::blockTerminationSignals()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace Pharolux
