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
    std::atomic<int> pings{0};
    {
        Watchdog watchdog(20ms, [&] { return healthy.load(); }, [&] { ++pings; });
        while (pings.load() < 3)
            std::this_thread::sleep_for(5ms);

        healthy.store(false);
        std::this_thread::sleep_for(50ms); // a ping decided before the change may still come
        const int whileHanging = pings.load();
        std::this_thread::sleep_for(200ms);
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
