// The daemon's side of the alarm flood benchmark: the alarm intake (a
// CMSClient feeding an AlarmServerConnector's status map, with a watcher pass
// every second as in the daemon) takes COUNT messages from TOPIC and prints
// when the first and the last were in the map, in ms since the epoch.
//
//   PHAROLUXCONFIG=settings.ini flood_bench URI TOPIC COUNT TIMEOUT_SECONDS
//
// The settings name the broker and another, silent topic for the CMSClient's
// own subscription (see IntakeTap).

#include "alarmserverconnector.h"
#include "benchclock.h"
#include "benchwatcher.h"
#include "cmsclient.h"
#include "intaketap.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: flood_bench URI TOPIC COUNT TIMEOUT_SECONDS" << std::endl;
        return 2;
    }
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);
    const long long timeoutSeconds = std::atoll(argv[4]);

    Pharolux::AlarmServerConnector connector(false, false, Pharolux::AlarmServerConnector::Parts::StatusMapOnly);
    Pharolux::CMSClient client(connector);
    BenchWatcher watcher(connector);

    std::mutex mutex;
    std::condition_variable allIn;
    std::size_t received = 0;
    long long first = 0;
    long long last = 0;
    IntakeTap tap(argv[1], argv[2], client, [&](const cms::Message&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++received;
        if (received == 1)
            first = BenchClock::nowMillis();
        if (received == count) {
            last = BenchClock::nowMillis();
            allIn.notify_all();
        }
    });
    std::cout << "ready" << std::endl;

    std::unique_lock<std::mutex> lock(mutex);
    allIn.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return received >= count; });
    const bool complete = received >= count;
    std::cout << "pharolux received " << received << " first " << first << " last " << last << " cpu "
              << BenchClock::cpuMillis() << " alarms " << connector.getNumberOfAlarms()
              << (complete ? "" : " INCOMPLETE") << std::endl;
    std::cout << "threads " << BenchClock::threadCpuMillis() << std::endl;
    lock.unlock();
    return complete ? 0 : 1;
}
