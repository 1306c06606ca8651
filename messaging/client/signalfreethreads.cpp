#include "signalfreethreads.h"

#include "threadsignals.h"

#include <pthread.h>

namespace openwire {

void SignalFreeThreads::blockInCaller(sigset_t* previous)
{
    // The same signals as the application's own threads block.
    const sigset_t set = Pharolux::ThreadSignals::blockedSignals();
    pthread_sigmask(SIG_BLOCK, &set, previous);
}

void SignalFreeThreads::restoreInCaller(const sigset_t& previous)
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace openwire
