/*
 * Runs one thread that calls the connector's checkStatusMap about once a second until the
 * destructor stops and joins it.
 */
#include "benchwatcher.h"

#include "alarmserverconnector.h"

#include <chrono>

BenchWatcher::BenchWatcher(Pharolux::AlarmServerConnector& connector)
    : connector(connector)
    , thread(&BenchWatcher::run, this)
{
}

BenchWatcher::~BenchWatcher()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void BenchWatcher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; })) {
        // Unlocked during the pass, so the destructor can set stopping meanwhile; the predicate
        // sees it before the next wait.
        lock.unlock();
        connector.checkStatusMap();
        lock.lock();
    }
}
