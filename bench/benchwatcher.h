#ifndef PHAROLUX_BENCH_BENCHWATCHER_H
#define PHAROLUX_BENCH_BENCHWATCHER_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Pharolux {
class AlarmServerConnector;
}

// The daemon's watcher beside a connector that runs no threads of its own: a
// pass over the status map every second, under its lock, as in the daemon.
class BenchWatcher
{
public:
    explicit BenchWatcher(Pharolux::AlarmServerConnector& connector);
    ~BenchWatcher();

    BenchWatcher(const BenchWatcher&) = delete;
    BenchWatcher& operator=(const BenchWatcher&) = delete;

private:
    void run();

    Pharolux::AlarmServerConnector& connector;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

#endif
