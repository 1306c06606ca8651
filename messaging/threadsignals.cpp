#include "threadsignals.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace openwire {

void ThreadSignals::blockAsynchronous()
{
    sigset_t set;
    sigfillset(&set);
    // Faults raised by the thread itself must still reach it.
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, synchronous);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace openwire
