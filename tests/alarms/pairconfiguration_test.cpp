// Settings of a pair that could not keep the promise of one leader are
// refused with the reason.
#include "alarmsettings.h"
#include "pairconfiguration.h"

#include <gtest/gtest.h>

using Pharolux::AlarmSettings;
using Pharolux::PairConfiguration;

namespace {

// Fills in the queue and the instance, so that a refusal in the tests below can only come from the
// URI or the lease they pass.
AlarmSettings pair(const std::string& uri, unsigned int leaseMs)
{
    AlarmSettings settings;
    settings.brokerURI = uri;
    settings.pairQueue = "PHAROLUX.LEADER";
    settings.pairInstance = "host-a";
    settings.pairLeaseMs = leaseMs;
    return settings;
}

} // namespace

TEST(PairConfiguration, TheInactivityDurationIsTheShortestOverTheBrokers)
{
    // Without the option in the URI the duration counts as 30000 ms.
    EXPECT_EQ(PairConfiguration::inactivityDuration("tcp://localhost:61616"), 30000);
    EXPECT_EQ(PairConfiguration::inactivityDuration("tcp://a:1?wireFormat.maxInactivityDuration=5000"), 5000);
    EXPECT_EQ(PairConfiguration::inactivityDuration(
                  "failover:(tcp://a:1?wireFormat.maxInactivityDuration=5000,tcp://b:1)?initialReconnectDelay=100"),
              5000);
    // The broker without the option takes part with its 30000, so the explicit 50000 of the other
    // does not win.
    EXPECT_EQ(PairConfiguration::inactivityDuration(
                  "failover:(tcp://a:1?wireFormat.maxInactivityDuration=50000,tcp://b:1)"),
              30000);
    // Zero is handed on as it stands, not replaced by the default, because problem() has to tell
    // it apart. The option is also found behind another parameter.
    EXPECT_EQ(PairConfiguration::inactivityDuration("tcp://a:1?x=1&wireFormat.maxInactivityDuration=0"), 0);
}

TEST(PairConfiguration, ALeaseThatTheBrokerCouldOutrunIsRefused)
{
    EXPECT_FALSE(PairConfiguration::problem(pair("tcp://a:1", 10000)));
    EXPECT_FALSE(PairConfiguration::problem(pair("tcp://a:1?wireFormat.maxInactivityDuration=3000", 2000)));

    // The lease has to be strictly shorter: 2000 against 3000 passed above, 3000 against 3000 is
    // refused.
    auto problem = PairConfiguration::problem(pair("tcp://a:1?wireFormat.maxInactivityDuration=3000", 3000));
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("must be shorter than the broker's inactivity duration of 3000 ms"), std::string::npos)
        << *problem;
    // With a duration of 0 the wire format does not watch for inactivity, so there is no limit a
    // lease could stay under.
    problem = PairConfiguration::problem(pair("tcp://a:1?wireFormat.maxInactivityDuration=0", 5000));
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("switches off"), std::string::npos) << *problem;
    problem = PairConfiguration::problem(pair("tcp://a:1", 500));
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("too short"), std::string::npos) << *problem;

    // The duration of 0 that was refused above passes here, because an empty queue name means that
    // no pair is configured.
    AlarmSettings alone = pair("tcp://a:1?wireFormat.maxInactivityDuration=0", 0);
    alone.pairQueue.clear();
    EXPECT_FALSE(PairConfiguration::problem(alone)) << "no pair, nothing to refuse";
}

TEST(PairConfiguration, AFewHeartbeatsFallWithinEachLease)
{
    // A third of 10000 would be 3333, so the interval is capped at 1000; a third of 2000, cut to
    // whole milliseconds, is 666.
    EXPECT_EQ(PairConfiguration::heartbeatIntervalMs(10000), 1000);
    EXPECT_EQ(PairConfiguration::heartbeatIntervalMs(2000), 666);
}
