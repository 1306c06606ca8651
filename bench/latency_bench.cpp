// The daemon's side of the latency benchmark: the alarm intake (as in
// flood_bench) takes COUNT messages of SteadyPublisher and notes for each how
// long it took from its SENT time until it was in the status map. The first
// SKIP messages (warm-up) are left out of the figures.
//
//   PHAROLUXCONFIG=settings.ini latency_bench URI TOPIC COUNT SKIP TIMEOUT_SECONDS
//
// Prints "pharolux latency n N p50 US p99 US p999 US max US" (microseconds).

#include "alarmserverconnector.h"
#include "benchclock.h"
#include "benchwatcher.h"
#include "cmsclient.h"
#include "intaketap.h"
#include "mapmessage.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace {

long long percentile(const std::vector<long long>& sorted, double p)
{
    if (sorted.empty())
        return -1;
    const auto index = static_cast<long long>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
    return sorted[static_cast<std::size_t>(std::clamp<long long>(index, 0, static_cast<long long>(sorted.size()) - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: latency_bench URI TOPIC COUNT SKIP TIMEOUT_SECONDS" << std::endl;
        return 2;
    }
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);
    const std::size_t skip = std::strtoul(argv[4], nullptr, 10);
    const long long timeoutSeconds = std::atoll(argv[5]);

    Pharolux::AlarmServerConnector connector(false, false, Pharolux::AlarmServerConnector::Parts::StatusMapOnly);
    Pharolux::CMSClient client(connector);
    BenchWatcher watcher(connector);

    std::mutex mutex;
    std::condition_variable allIn;
    std::vector<long long> latencies;
    latencies.reserve(count);
    IntakeTap tap(argv[1], argv[2], client, [&](const cms::Message& message) {
        const long long now = BenchClock::nowMicros();
        const auto* map = dynamic_cast<const cms::MapMessage*>(&message);
        if (!map || !map->itemExists("SENT"))
            return;
        const long long sent = std::atoll(map->getString("SENT").c_str());
        std::lock_guard<std::mutex> lock(mutex);
        if (latencies.size() < count)
            latencies.push_back(now - sent);
        if (latencies.size() == count)
            allIn.notify_all();
    });
    std::cout << "ready" << std::endl;

    std::unique_lock<std::mutex> lock(mutex);
    allIn.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return latencies.size() >= count; });
    const bool complete = latencies.size() >= count;
    std::vector<long long> kept(latencies.begin() + static_cast<long>(std::min(skip, latencies.size())), latencies.end());
    lock.unlock();
    std::sort(kept.begin(), kept.end());
    std::cout << "pharolux latency n " << kept.size() << " p50 " << percentile(kept, 0.50) << " p99 "
              << percentile(kept, 0.99) << " p999 " << percentile(kept, 0.999) << " max "
              << (kept.empty() ? -1 : kept.back()) << " cpu " << BenchClock::cpuMillis()
              << (complete ? "" : " INCOMPLETE") << std::endl;
    return complete ? 0 : 1;
}
