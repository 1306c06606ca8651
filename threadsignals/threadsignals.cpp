/*
 * Blocks signals in the constructing thread and restores its earlier mask on destruction, which
 * must therefore happen on that same thread.
 */
#include "threadsignals.h"

#include <pthread.h>

#include <initializer_list>

namespace Pharolux {

sigset_t ThreadSignals::blockedSignals()
{
    sigset_t set;
    sigfillset(&set);
    // A fault raised while its signal is blocked would bypass any handler.
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, synchronous);
    return set;
}

ThreadSignals::ThreadSignals()
{
    const sigset_t set = blockedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

ThreadSignals::~ThreadSignals()
{
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

} // namespace Pharolux
