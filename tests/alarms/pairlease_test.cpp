// Who leads the pair, on a fake clock: the lease that our own heartbeats,
// taken back from the leadership queue, renew.
#include "pairlease.h"

#include <gtest/gtest.h>

using Pharolux::PairLease;

TEST(PairLease, NobodyLeadsBeforeTakingBackAHeartbeatOfItsOwn)
{
    PairLease lease("a", "run1", 3000);
    EXPECT_FALSE(lease.leading(0));
    // Making a heartbeat is not enough: as long as it has not come back through received(), no
    // lease exists.
    lease.nextHeartbeat(0);
    EXPECT_FALSE(lease.leading(10));
}

TEST(PairLease, AHeartbeatTakenBackLeadsUntilItsSendingPlusTheLease)
{
    PairLease lease("a", "run1", 3000);
    const PairLease::Heartbeat sent = lease.nextHeartbeat(1000);
    EXPECT_TRUE(lease.received(sent, 1200));
    EXPECT_TRUE(lease.leading(1200));
    // Sent at 1000 with a lease of 3000, it ends at 4000, and the end itself no longer counts as
    // leading. Counted from the receipt at 1200 it would have lasted until 4200.
    EXPECT_TRUE(lease.leading(3999));
    EXPECT_FALSE(lease.leading(4000)) << "counted from the sending, not the receipt";
}

TEST(PairLease, EachHeartbeatTakenBackRenewsIt)
{
    PairLease lease("a", "run1", 3000);
    long long now = 0;
    for (int second = 0; second < 10; ++second, now += 1000)
        lease.received(lease.nextHeartbeat(now), now + 50);
    // After the loop now is 10000, but the last heartbeat was sent at 9000. The lease therefore
    // ends at 12000: 11000 still leads, 12000 does not.
    EXPECT_TRUE(lease.leading(now + 1000));
    EXPECT_FALSE(lease.leading(now + 2000));
}

TEST(PairLease, HeartbeatsOfOthersOrOfAnEarlierRunRenewNothing)
{
    PairLease lease("a", "run2", 3000);
    const PairLease::Heartbeat sent = lease.nextHeartbeat(0);
    // The sequence number is the right one here and in the next line, so the refusal rests on the
    // instance or the run alone.
    EXPECT_FALSE(lease.received({"b", "run9", sent.sequence}, 10));
    EXPECT_FALSE(lease.received({"a", "run1", sent.sequence}, 10)) << "still queued from before a restart";
    EXPECT_FALSE(lease.leading(10));
    EXPECT_FALSE(lease.received({"a", "run2", sent.sequence + 5}, 10)) << "never sent";
    EXPECT_FALSE(lease.leading(10));
}

// A leader stopped (SIGSTOP) finds, once resumed, heartbeats that waited in
// its socket: they were sent before the pause and give no lease now.
TEST(PairLease, AHeartbeatTakenBackAfterAPauseLongerThanTheLeaseGivesNoLease)
{
    PairLease lease("a", "run1", 3000);
    lease.received(lease.nextHeartbeat(0), 10);
    // Its lease would have ended at 1000 + 3000 = 4000. At 20000 that is long past, so received()
    // reports that nothing was renewed.
    const PairLease::Heartbeat late = lease.nextHeartbeat(1000);
    EXPECT_FALSE(lease.received(late, 20000));
    EXPECT_FALSE(lease.leading(20000));
}

TEST(PairLease, ALostLinkEndsTheLeaseAtOnceAndWhatWasSentOverItCountsNoMore)
{
    PairLease lease("a", "run1", 3000);
    const PairLease::Heartbeat first = lease.nextHeartbeat(0);
    // Still under way when the link is lost. Without linkLost() it would give a lease until 4000
    // when received at 1200.
    const PairLease::Heartbeat second = lease.nextHeartbeat(1000);
    lease.received(first, 10);
    ASSERT_TRUE(lease.leading(1100));
    lease.linkLost();
    EXPECT_FALSE(lease.leading(1100));
    EXPECT_FALSE(lease.received(second, 1200)) << "redelivered over the next link";
    // Only heartbeats made before the loss are void; one made afterwards gives a lease as usual.
    EXPECT_TRUE(lease.received(lease.nextHeartbeat(2000), 2010));
    EXPECT_TRUE(lease.leading(2010));
}

TEST(PairLease, AnOlderHeartbeatTakenBackLateNeverShortensTheLease)
{
    PairLease lease("a", "run1", 3000);
    const PairLease::Heartbeat first = lease.nextHeartbeat(0);
    const PairLease::Heartbeat second = lease.nextHeartbeat(1000);
    // The newer heartbeat sets the end to 1000 + 3000 = 4000. The older one would give 3000, so it
    // changes nothing and received() returns false.
    EXPECT_TRUE(lease.received(second, 1100));
    EXPECT_FALSE(lease.received(first, 1200));
    EXPECT_EQ(lease.until(), 4000);
}
