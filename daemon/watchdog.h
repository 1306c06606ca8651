#ifndef PHAROLUX_WATCHDOG_H
#define PHAROLUX_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Pharolux {

// Pings the service manager's watchdog at the given interval, but only while
// the daemon's threads are making progress: a hung thread stops the pings, so
// that the service manager restarts the daemon.
class Watchdog
{
public:
    // healthy() is asked before each ping. A zero interval starts nothing.
    Watchdog(std::chrono::microseconds pingInterval, std::function<bool()> healthy,
             std::function<void()> ping);
    ~Watchdog();

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void loop();

    const std::chrono::microseconds interval;
    const std::function<bool()> healthy;
    const std::function<void()> ping;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

} // namespace Pharolux

#endif
