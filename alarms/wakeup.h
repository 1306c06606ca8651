#ifndef PHAROLUX_WAKEUP_H
#define PHAROLUX_WAKEUP_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Pharolux {

// A pause that other threads can cut short: the watcher waits a second
// between passes, unless a worker has just finished what the watcher must
// take in at once (a mail that a server took is saved as told before a crash
// can make it told again). Shared with the workers through a shared pointer,
// so that a worker left behind at the stop still finds it.
class Wakeup
{
public:
    // Ends the current or the next wait.
    void wake();
    // Waits until woken or the time has passed; true when woken.
    bool waitFor(std::chrono::milliseconds limit);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
};

} // namespace Pharolux

#endif
