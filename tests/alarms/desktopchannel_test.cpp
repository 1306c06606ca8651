// The desktop channel with shows of the test's own: a show that failed must
// not wake the watcher at once, or a notification server that refuses at
// once would have it spin.
#include "desktopchannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Pharolux::AlarmStatusEntry;
using Pharolux::DesktopChannel;
using Pharolux::DesktopNotification;
using namespace std::chrono_literals;

TEST(DesktopChannel, OnlyAShowThatWasShownWakesTheWatcherAndAFailedNoticeWaitsForTheNextPass)
{
    std::atomic<bool> serverThere{false};
    std::atomic<int> shows{0};
    DesktopChannel channel(
        [&](const std::vector<AlarmStatusEntry>&, std::string*) { return ++shows, serverThere.load(); },
        [&](const DesktopNotification::Notice&, std::string* failure) {
            ++shows;
            if (!serverThere.load())
                *failure = "no notification server";
            return serverThere.load();
        });
    std::atomic<int> wakes{0};
    channel.setOnShowEnded([&wakes] { ++wakes; });
    const auto deadline = [] { return std::chrono::steady_clock::now() + 10s; };
    // The watcher is woken right after the worker has turned idle.
    const auto wakesAfterAWhile = [&wakes](int expected) {
        for (int i = 0; i < 100 && wakes.load() < expected; ++i)
            std::this_thread::sleep_for(10ms);
        return wakes.load();
    };

    channel.addNotice("blindness", {"Alarm notifier is blind", "text", true});
    ASSERT_TRUE(channel.startNotice());
    ASSERT_TRUE(channel.waitIdle(deadline()));
    EXPECT_FALSE(channel.takeOutcome());
    EXPECT_EQ(wakesAfterAWhile(1), 0) << "a failed show woke the watcher";
    EXPECT_EQ(channel.keptNotices().size(), 1u) << "tried again at the next pass";

    serverThere.store(true);
    ASSERT_TRUE(channel.startNotice());
    ASSERT_TRUE(channel.waitIdle(deadline()));
    channel.takeOutcome();
    EXPECT_EQ(wakesAfterAWhile(1), 1);
    EXPECT_TRUE(channel.keptNotices().empty());

    ASSERT_TRUE(channel.start({AlarmStatusEntry("det:hv", "MAJOR", "HIHI_ALARM")}));
    ASSERT_TRUE(channel.waitIdle(deadline()));
    EXPECT_EQ(channel.takeOutcome(), std::optional<bool>(true));
    EXPECT_EQ(wakesAfterAWhile(2), 2);
    EXPECT_EQ(shows.load(), 3);
    channel.stop(deadline());
}
