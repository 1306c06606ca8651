// The reconnect schedule on made-up times: the delays and their back-off,
// the number of passes, the order of the endpoints and the minute line.

#include "brokeruri.h"
#include "reconnectschedule.h"

#include <gtest/gtest.h>

#include <set>

using openwire::BrokerUri;
using openwire::ReconnectSchedule;
using namespace std::chrono_literals;

namespace {

const ReconnectSchedule::Clock::time_point t0 = ReconnectSchedule::Clock::time_point() + 1000h;

// The delay each pass after the first waits, in ms, until the limit.
std::vector<long long> delays(ReconnectSchedule& schedule, int passes)
{
    std::vector<long long> result;
    auto now = t0;
    // The count of passes bounds the loop, since a schedule without a limit is never exhausted.
    for (int i = 0; i < passes && !schedule.exhausted(); ++i) {
        // beginPass() does not sleep; it returns the time at which the pass may start, and the
        // wait is the difference from the present time.
        const auto start = schedule.beginPass(now);
        // The first pass starts without a wait and is left out, so n passes give at most n - 1
        // delays.
        if (i > 0)
            result.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(start - now).count());
        // Each pass is taken to fail after 5 ms, and the next delay is counted from that moment
        // rather than from the start of the pass.
        now = start + 5ms;
    }
    return result;
}

} // namespace

TEST(ReconnectSchedule, PlainUriMakesOnePass)
{
    const BrokerUri uri = BrokerUri::parse("tcp://localhost:61616");
    ReconnectSchedule schedule(uri, true, t0);
    // A URI without failover gets a single pass, both at start-up and after a loss.
    EXPECT_EQ(schedule.passLimit(), 1);
    EXPECT_FALSE(schedule.exhausted());
    EXPECT_EQ(schedule.beginPass(t0), t0);
    ASSERT_EQ(schedule.endpoints().size(), 1u);
    EXPECT_EQ(schedule.endpoints()[0].port, 61616);
    EXPECT_TRUE(schedule.exhausted());
    // Nothing more will be tried, so there must be no word of trying on.
    EXPECT_FALSE(schedule.sayStillTrying());

    ReconnectSchedule later(uri, false, t0);
    EXPECT_EQ(later.passLimit(), 1);
}

TEST(ReconnectSchedule, DelaysGrowByTheMultiplierUpToTheMaximum)
{
    const BrokerUri uri = BrokerUri::parse(
        "failover:(tcp://a:1)?initialReconnectDelay=100&maxReconnectDelay=1000&backOffMultiplier=3");
    ReconnectSchedule schedule(uri, false, t0);
    // A limit of -1 means no limit, so the schedule is not exhausted after any of the passes
    // below.
    EXPECT_EQ(schedule.passLimit(), -1);
    // Each delay is three times the last: 100, 300, 900. The next would be 2700 and is cut to the
    // maximum of 1000. Six passes give five delays.
    EXPECT_EQ(delays(schedule, 6), (std::vector<long long>{100, 300, 900, 1000, 1000}));
    EXPECT_FALSE(schedule.exhausted());
}

TEST(ReconnectSchedule, WithoutBackOffTheDelayStays)
{
    const BrokerUri uri
        = BrokerUri::parse("failover:(tcp://a:1)?initialReconnectDelay=250&useExponentialBackOff=false");
    ReconnectSchedule schedule(uri, false, t0);
    EXPECT_EQ(delays(schedule, 4), (std::vector<long long>{250, 250, 250}));
}

TEST(ReconnectSchedule, AttemptsAfterALossAndAtStartUp)
{
    const BrokerUri limited = BrokerUri::parse("failover:(tcp://a:1)?maxReconnectAttempts=3");
    ReconnectSchedule afterLoss(limited, false, t0);
    EXPECT_EQ(afterLoss.passLimit(), 3);
    // Ten passes are asked for, but the limit of three ends the loop early, which leaves two
    // delays.
    EXPECT_EQ(delays(afterLoss, 10).size(), 2u);
    EXPECT_TRUE(afterLoss.exhausted());
    // At start the first pass is no reconnection: one more.
    ReconnectSchedule atStart(limited, true, t0);
    EXPECT_EQ(atStart.passLimit(), 4);

    const BrokerUri startup
        = BrokerUri::parse("failover:(tcp://a:1)?maxReconnectAttempts=3&startupMaxReconnectAttempts=0");
    ReconnectSchedule once(startup, true, t0);
    // The start-up value takes the place of maxReconnectAttempts here: 0 reconnections plus the
    // first attempt give one pass, not 3 + 1 = 4.
    EXPECT_EQ(once.passLimit(), 1);
    once.beginPass(t0);
    EXPECT_FALSE(once.sayStillTrying());
    EXPECT_TRUE(once.exhausted());

    const BrokerUri never = BrokerUri::parse("failover:(tcp://a:1)?maxReconnectAttempts=0");
    // Exhausted before any pass has begun, so exhausted() has to be asked before the first
    // beginPass() as well.
    EXPECT_TRUE(ReconnectSchedule(never, false, t0).exhausted());
}

TEST(ReconnectSchedule, SaysOnceAtStartUpThatItKeepsTrying)
{
    const BrokerUri uri = BrokerUri::parse("failover:(tcp://a:1)");
    ReconnectSchedule schedule(uri, true, t0);
    schedule.beginPass(t0);
    // Said after the first failed pass at start-up, and only while more passes are to come.
    EXPECT_TRUE(schedule.sayStillTrying());
    schedule.beginPass(t0 + 1s);
    EXPECT_FALSE(schedule.sayStillTrying());

    ReconnectSchedule afterLoss(uri, false, t0);
    afterLoss.beginPass(t0);
    // After a loss this is not said; the minute line tells of the outage instead.
    EXPECT_FALSE(afterLoss.sayStillTrying());
}

TEST(ReconnectSchedule, EndpointsInTheirOrderOrShuffled)
{
    const BrokerUri fixed = BrokerUri::parse("failover:(tcp://a:1,tcp://b:2,tcp://c:3)?randomize=false");
    ReconnectSchedule inOrder(fixed, false, t0);
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass goes through the whole list again from its first endpoint.
        inOrder.beginPass(t0);
        ASSERT_EQ(inOrder.endpoints().size(), 3u);
        EXPECT_EQ(inOrder.endpoints()[0].host, "a");
        EXPECT_EQ(inOrder.endpoints()[1].host, "b");
        EXPECT_EQ(inOrder.endpoints()[2].host, "c");
    }

    const BrokerUri shuffled = BrokerUri::parse("failover:(tcp://a:1,tcp://b:2,tcp://c:3)");
    ReconnectSchedule randomised(shuffled, false, t0, 7);
    std::set<std::string> firsts;
    for (int pass = 0; pass < 60; ++pass) {
        randomised.beginPass(t0);
        std::set<std::string> hosts;
        for (const auto& endpoint : randomised.endpoints())
            hosts.insert(endpoint.host);
        // Sets ignore the order: whatever the shuffle does, each pass must still offer all three
        // hosts.
        EXPECT_EQ(hosts, (std::set<std::string>{"a", "b", "c"}));
        firsts.insert(randomised.endpoints()[0].host);
    }
    // Over the 60 passes each host has come first at least once, so the load does not settle on
    // one broker.
    EXPECT_EQ(firsts.size(), 3u);
}

TEST(ReconnectSchedule, MinuteLineOnceAMinuteWithTheWholeMinutes)
{
    const BrokerUri uri = BrokerUri::parse("failover:(tcp://a:1)");
    ReconnectSchedule schedule(uri, false, t0);
    EXPECT_EQ(schedule.stillDownLine(t0), "");
    EXPECT_EQ(schedule.stillDownLine(t0 + 59s), "");
    EXPECT_EQ(schedule.stillDownLine(t0 + 60s),
              "Connection to the message broker failover:(tcp://a:1) down for 1 minute; still reconnecting.");
    // The line for the first minute is already out and the second minute is not full until 120 s.
    EXPECT_EQ(schedule.stillDownLine(t0 + 90s), "");
    // A long back-off skips minutes: the next line says how long in all,
    // and the one after comes on the next whole minute.
    EXPECT_EQ(schedule.stillDownLine(t0 + 185s),
              "Connection to the message broker failover:(tcp://a:1) down for 3 minutes; still reconnecting.");
    // Minutes are counted from t0 and not from the last line: the next is due at 240 s, not at 185
    // + 60 = 245 s.
    EXPECT_EQ(schedule.stillDownLine(t0 + 239s), "");
    EXPECT_NE(schedule.stillDownLine(t0 + 240s), "");

    ReconnectSchedule atStart(uri, true, t0);
    // At start-up there was no connection to lose, so the wording differs. The first call at 120 s
    // reports two whole minutes at once.
    EXPECT_EQ(atStart.stillDownLine(t0 + 120s),
              "No connection to the message broker failover:(tcp://a:1) for 2 minutes since the start; still trying.");
}
