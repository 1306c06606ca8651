// The daemon's side of the latency benchmark: the alarm intake (as in
// flood_bench) takes COUNT messages of SteadyPublisher and notes for each how
// long it took from its SENT time until it was in the status map. The first
// SKIP messages (warm-up) are left out of the figures.
//
//   PHAROLUXCONFIG=settings.ini latency_bench URI TOPIC COUNT SKIP TIMEOUT_SECONDS
//
// Prints "pharolux latency n N p50 US p99 US p999 US max US" (microseconds),
// and the same latencies split at the daemon's socket (ReceiveClock):
// "pharolux split n N upstream P50 P99 P999 daemon P50 P99 P999 wake-up P50
// P99 P999", where upstream runs from the send to the kernel's receipt of the
// bytes, daemon from there to the map, and wake-up from there until the
// reader's read returned. With LATENCY_DUMP=FILE it also writes "SENT LATENCY"
// for every message to FILE, to be paired with the Java listener's.

#include "alarmserverconnector.h"
#include "benchclock.h"
#include "benchwatcher.h"
#include "cmsclient.h"
#include "intaketap.h"
#include "mapmessage.h"
#include "receiveclock.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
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
    std::vector<long long> sentTimes;
    // Per message whose arrival the receive clock saw: send to kernel, kernel
    // to map, kernel to read.
    std::vector<long long> upstream, daemon, wakeUp;
    latencies.reserve(count);
    sentTimes.reserve(count);
    IntakeTap tap(argv[1], argv[2], client, [&](const cms::Message& message) {
        const long long now = BenchClock::nowMicros();
        const auto* map = dynamic_cast<const cms::MapMessage*>(&message);
        if (!map || !map->itemExists("SENT"))
            return;
        const long long sent = std::atoll(map->getString("SENT").c_str());
        std::lock_guard<std::mutex> lock(mutex);
        if (latencies.size() < count) {
            latencies.push_back(now - sent);
            ReceiveClock::Arrival arrival;
            if (ReceiveClock::take(sent, arrival) && latencies.size() > skip) {
                upstream.push_back(arrival.kernelMicros - sent);
                daemon.push_back(now - arrival.kernelMicros);
                wakeUp.push_back(arrival.readMicros - arrival.kernelMicros);
            }
            sentTimes.push_back(sent);
        }
        if (latencies.size() == count)
            allIn.notify_all();
    });
    std::cout << "ready" << std::endl;

    std::unique_lock<std::mutex> lock(mutex);
    allIn.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return latencies.size() >= count; });
    const bool complete = latencies.size() >= count;
    std::vector<long long> kept(latencies.begin() + static_cast<long>(std::min(skip, latencies.size())), latencies.end());
    if (const char* dump = std::getenv("LATENCY_DUMP")) {
        std::ofstream out(dump);
        for (std::size_t i = 0; i < latencies.size(); ++i)
            out << sentTimes[i] << ' ' << latencies[i] << '\n';
    }
    lock.unlock();
    std::sort(kept.begin(), kept.end());
    std::cout << "pharolux split n " << upstream.size();
    for (auto* part : {&upstream, &daemon, &wakeUp}) {
        std::sort(part->begin(), part->end());
        std::cout << (part == &upstream ? " upstream " : part == &daemon ? " daemon " : " wake-up ")
                  << percentile(*part, 0.50) << ' ' << percentile(*part, 0.99) << ' ' << percentile(*part, 0.999);
    }
    std::cout << std::endl;
    std::cout << "pharolux latency n " << kept.size() << " p50 " << percentile(kept, 0.50) << " p99 "
              << percentile(kept, 0.99) << " p999 " << percentile(kept, 0.999) << " max "
              << (kept.empty() ? -1 : kept.back()) << " cpu " << BenchClock::cpuMillis()
              << (complete ? "" : " INCOMPLETE") << std::endl;
    return complete ? 0 : 1;
}
