// The daemon's side of the alarm flood benchmark: the alarm intake (CMSClient
// into the connector's status map, exactly as the daemon runs it) counts
// until COUNT distinct PVs are in the map, and prints when the first and the
// last arrived, in ms since the epoch.
//
//   PHAROLUXCONFIG=settings.ini flood_bench COUNT TIMEOUT_SECONDS

#include "alarmserverconnector.h"
#include "cmsclient.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: flood_bench COUNT TIMEOUT_SECONDS" << std::endl;
        return 2;
    }
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const long long timeoutMs = std::atoll(argv[2]) * 1000;

    Pharolux::AlarmServerConnector connector(false, false, Pharolux::AlarmServerConnector::Parts::StatusMapOnly);
    Pharolux::CMSClient client(connector);
    std::cout << "ready" << std::endl;

    const long long started = nowMs();
    long long first = 0;
    long long last = 0;
    std::size_t received = 0;
    while (nowMs() - started < timeoutMs) {
        received = connector.getNumberOfAlarms();
        if (received > 0 && first == 0)
            first = nowMs();
        if (received >= count) {
            last = nowMs();
            break;
        }
        // Fine where a time is taken (waiting for the first message and for
        // the last percent), coarse in between, where it would only cost CPU.
        const bool timing = received == 0 || received + count / 100 >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(timing ? 1 : 10));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    std::cout << "pharolux received " << received << " first " << first << " last " << last << " cpu " << cpuMs
              << (received >= count ? "" : " INCOMPLETE") << std::endl;
    return received >= count ? 0 : 1;
}
