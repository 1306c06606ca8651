// How late the machine wakes a sleeping thread: sleeps 1 ms at a time for
// SECONDS seconds and notes by how much each sleep overran. Run beside a
// latency bench, it shows the scheduler's share of the tail, which every
// thread hand-over on a message's way pays (publisher, broker, consumers).
//
//   wakeup_probe SECONDS
//
// Prints "wakeup late n N p50 US p99 US p999 US max US over-1ms K".

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

long long nowNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: wakeup_probe SECONDS" << std::endl;
        return 2;
    }
    const long long end = nowNanos() + std::atoll(argv[1]) * 1000000000LL;
    const timespec period{0, 1000000};
    std::vector<long long> late;
    for (long long before = nowNanos(); before < end; before = nowNanos()) {
        nanosleep(&period, nullptr);
        late.push_back((nowNanos() - before - period.tv_nsec) / 1000);
    }
    if (late.empty())
        return 1;
    std::sort(late.begin(), late.end());
    const auto at = [&late](double p) {
        return late[std::min(late.size() - 1, static_cast<std::size_t>(p * static_cast<double>(late.size())))];
    };
    std::cout << "wakeup late n " << late.size() << " p50 " << at(0.50) << " p99 " << at(0.99) << " p999 " << at(0.999)
              << " max " << late.back() << " over-1ms "
              << (late.end() - std::upper_bound(late.begin(), late.end(), 1000LL)) << std::endl;
    return 0;
}
