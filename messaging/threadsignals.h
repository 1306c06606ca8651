#ifndef PHAROLUX_OPENWIRE_THREADSIGNALS_H
#define PHAROLUX_OPENWIRE_THREADSIGNALS_H

namespace openwire {

// The library's threads leave asynchronous signals (SIGINT, SIGTERM, ...) to
// the application's threads: a termination signal must interrupt the main
// thread's sleep, not land on a reader or a delivery thread.
class ThreadSignals
{
public:
    // Call first thing in every thread the library starts.
    static void blockAsynchronous();
};

} // namespace openwire

#endif
