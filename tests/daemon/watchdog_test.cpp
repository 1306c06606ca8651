// The watchdog pings only while the daemon's threads make progress.
#include "watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Pharolux::Watchdog;
using namespace std::chrono_literals;

TEST(Watchdog, PingsWhileHealthyStopsWhileAThreadHangsAndEndsWithItsOwner)
{
    std::atomic<bool> healthy{true};
    std::atomic<int> asked{0};
    std::atomic<int> pings{0};
    const auto waitForChecks = [&asked](int count) {
        while (asked.load() < count)
            std::this_thread::sleep_for(5ms);
    };
    {
        Watchdog watchdog(20ms, [&] { ++asked; return healthy.load(); }, [&] { ++pings; });
        while (pings.load() < 3)
            std::this_thread::sleep_for(5ms);

        healthy.store(false);
        // A ping decided before the change may still come, until a check has
        // begun after it; the one after that has seen the hang.
        waitForChecks(asked.load() + 2);
        const int whileHanging = pings.load();
        waitForChecks(asked.load() + 10);
        EXPECT_EQ(pings.load(), whileHanging);

        healthy.store(true);
        while (pings.load() < whileHanging + 2)
            std::this_thread::sleep_for(5ms);
    }
    const int atEnd = pings.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pings.load(), atEnd);
}

TEST(Watchdog, WithoutAnIntervalNothingRuns)
{
    std::atomic<int> asked{0};
    {
        Watchdog watchdog(0us, [&] { ++asked; return true; }, [] {});
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(asked.load(), 0);
}
