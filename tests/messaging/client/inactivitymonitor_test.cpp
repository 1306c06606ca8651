// The inactivity monitor on made-up times: keep-alives, a silent broker,
// the probe and its answer, the negotiated duration.

#include "inactivitymonitor.h"

#include <gtest/gtest.h>

using openwire::InactivityMonitor;
using namespace std::chrono_literals;

namespace {

// A fixed point 1000 h past the clock's epoch, so it differs from a default time point. The tests
// count from it and never sleep or read the real clock.
const InactivityMonitor::Clock::time_point t0 = InactivityMonitor::Clock::time_point() + 1000h;

} // namespace

TEST(InactivityMonitor, NegotiatesTheShorterAndOffWhenEitherIsOff)
{
    // The shorter value wins whichever side it comes from.
    EXPECT_EQ(InactivityMonitor::negotiate(30000, 10000), 10000);
    EXPECT_EQ(InactivityMonitor::negotiate(5000, 30000), 5000);
    EXPECT_EQ(InactivityMonitor::negotiate(0, 30000), 0);
    EXPECT_EQ(InactivityMonitor::negotiate(30000, 0), 0);
    // A negative duration means off as well and comes out as 0; a plain minimum would give -1.
    EXPECT_EQ(InactivityMonitor::negotiate(30000, -1), 0);
}

TEST(InactivityMonitor, KeepAliveEveryThirdOfTheDuration)
{
    InactivityMonitor monitor(3000, 0, t0, 0, 0);
    // The arguments are the present time, the last send and the last receipt, as the results show.
    // The keep-alive is due 3000 / 3 = 1000 ms after the last send, well before silence would end
    // the link at 400 + 3000 = 3400 ms.
    auto verdict = monitor.check(t0 + 500ms, t0, t0 + 400ms);
    EXPECT_FALSE(verdict.sendKeepAlive);
    EXPECT_TRUE(verdict.dead.empty());
    EXPECT_EQ(verdict.wakeUp, t0 + 1000ms);

    verdict = monitor.check(t0 + 1000ms, t0, t0 + 900ms);
    EXPECT_TRUE(verdict.sendKeepAlive);
    EXPECT_FALSE(verdict.sendProbe);
    EXPECT_TRUE(verdict.dead.empty());
    EXPECT_EQ(verdict.wakeUp, t0 + 2000ms);
}

TEST(InactivityMonitor, SilenceForTheWholeDurationIsDeath)
{
    InactivityMonitor monitor(3000, 0, t0, 0, 0);
    auto verdict = monitor.check(t0 + 2999ms, t0 + 2500ms, t0);
    EXPECT_TRUE(verdict.dead.empty());
    // Silence since t0 runs out at 3000 ms, earlier than the next keep-alive at 2500 + 1000 = 3500
    // ms.
    EXPECT_EQ(verdict.wakeUp, t0 + 3000ms);
    // The limit is inclusive: exactly 3000 ms of silence is already death.
    verdict = monitor.check(t0 + 3000ms, t0 + 2500ms, t0);
    EXPECT_EQ(verdict.dead, "nothing received from the message broker for 3000 ms");
}

TEST(InactivityMonitor, SilenceCountsOnlyAfterTheInitialDelay)
{
    InactivityMonitor monitor(3000, 10000, t0, 0, 0);
    // Nothing has come for 12000 ms, but only 2000 ms of that lie after the initial delay. At
    // 13000 ms a full 3000 ms do, and the link is dead. The wake-up between them is the
    // keep-alive, 11500 + 1000.
    auto verdict = monitor.check(t0 + 12000ms, t0 + 11500ms, t0);
    EXPECT_TRUE(verdict.dead.empty());
    EXPECT_EQ(verdict.wakeUp, t0 + 12500ms);
    verdict = monitor.check(t0 + 13000ms, t0 + 12500ms, t0);
    EXPECT_FALSE(verdict.dead.empty());
}

TEST(InactivityMonitor, OffWhenNegotiatedOff)
{
    InactivityMonitor monitor(0, 0, t0, 0, 0);
    const auto verdict = monitor.check(t0 + 1h, t0, t0);
    EXPECT_FALSE(verdict.sendKeepAlive);
    EXPECT_FALSE(verdict.sendProbe);
    EXPECT_TRUE(verdict.dead.empty());
    // With both checks off the monitor still asks to be called again, one second after the present
    // time.
    EXPECT_EQ(verdict.wakeUp, t0 + 1h + 1s);
}

TEST(InactivityMonitor, ProbeAfterSilenceAndAnyByteAnswersIt)
{
    // The duration is 0, so only the probe works here: sent after 10000 ms of silence, with 2000
    // ms for the answer. The monitor remembers a waiting probe from one check to the next, so the
    // order of these calls matters.
    InactivityMonitor monitor(0, 0, t0, 10000, 2000);
    auto verdict = monitor.check(t0 + 9000ms, t0, t0);
    EXPECT_FALSE(verdict.sendProbe);
    EXPECT_EQ(verdict.wakeUp, t0 + 10000ms);

    // The answer is awaited 2 s; the monitor looks every second at least.
    verdict = monitor.check(t0 + 10000ms, t0, t0);
    EXPECT_TRUE(verdict.sendProbe);
    EXPECT_EQ(verdict.wakeUp, t0 + 11000ms);
    // Asked once: no second probe while the first waits.
    verdict = monitor.check(t0 + 11000ms, t0 + 10000ms, t0);
    EXPECT_FALSE(verdict.sendProbe);
    EXPECT_TRUE(verdict.dead.empty());
    EXPECT_EQ(verdict.wakeUp, t0 + 12000ms);

    // A byte after the probe: alive, the next probe after another silence.
    verdict = monitor.check(t0 + 11500ms, t0 + 10000ms, t0 + 11200ms);
    // The byte at 11200 ms is later than the probe at 10000 ms and so settles it, although the
    // time for the answer has not run out.
    EXPECT_FALSE(verdict.sendProbe);
    EXPECT_TRUE(verdict.dead.empty());
    EXPECT_EQ(verdict.wakeUp, t0 + 12500ms);
    verdict = monitor.check(t0 + 21000ms, t0 + 10000ms, t0 + 11200ms);
    EXPECT_FALSE(verdict.sendProbe);
    // The new silence counts from the last byte, 11200 + 10000 = 21200 ms, which comes before the
    // one-second limit at 22000 ms.
    EXPECT_EQ(verdict.wakeUp, t0 + 21200ms);
    EXPECT_TRUE(monitor.check(t0 + 21200ms, t0 + 10000ms, t0 + 11200ms).sendProbe);
}

TEST(InactivityMonitor, ProbeWithoutAnswerIsDeath)
{
    InactivityMonitor monitor(0, 0, t0, 10000, 2000);
    // This check has to come first: it starts the wait that the next two measure. The last receipt
    // stays at t0 throughout, so no answer has come.
    EXPECT_TRUE(monitor.check(t0 + 10000ms, t0, t0).sendProbe);
    EXPECT_TRUE(monitor.check(t0 + 11999ms, t0 + 10000ms, t0).dead.empty());
    EXPECT_EQ(monitor.check(t0 + 12000ms, t0 + 10000ms, t0).dead,
              "no answer from the message broker within 2000 ms to a keep-alive");
}

// The default keep-alive (10 s, and 10 s for the answer): a broker that
// falls silent is taken for dead 20 s after the last byte it sent.
TEST(InactivityMonitor, ByDefaultASilentBrokerIsDeadTwentySecondsAfterItsLastByte)
{
    InactivityMonitor monitor(0, 0, t0, 10000, 10000);
    EXPECT_FALSE(monitor.check(t0 + 9999ms, t0, t0).sendProbe);
    EXPECT_TRUE(monitor.check(t0 + 10000ms, t0, t0).sendProbe);
    // One millisecond short of 10000 + 10000 the broker still counts as alive.
    EXPECT_TRUE(monitor.check(t0 + 19999ms, t0 + 10000ms, t0).dead.empty());
    EXPECT_EQ(monitor.check(t0 + 20000ms, t0 + 10000ms, t0).dead,
              "no answer from the message broker within 10000 ms to a keep-alive");
}

TEST(InactivityMonitor, BothChecksTogetherWakeAtTheEarlier)
{
    InactivityMonitor monitor(30000, 0, t0, 10000, 10000);
    // The keep-alive is due at 4000 + 10000 = 14000 ms and the probe at 4500 + 10000 = 14500 ms,
    // both further off than one second.
    const auto verdict = monitor.check(t0 + 5000ms, t0 + 4000ms, t0 + 4500ms);
    EXPECT_FALSE(verdict.sendKeepAlive);
    EXPECT_FALSE(verdict.sendProbe);
    // Within the second that a look takes at the latest.
    EXPECT_EQ(verdict.wakeUp, t0 + 6000ms);
    InactivityMonitor quick(30000, 0, t0, 500, 10000);
    // Here the probe comes first, at 4800 + 500 = 5300 ms, and brings the wake-up forward from
    // 6000 ms.
    EXPECT_EQ(quick.check(t0 + 5000ms, t0 + 4900ms, t0 + 4800ms).wakeUp, t0 + 5300ms);
}
