// Who else is in the pair and whether someone leads, on a fake clock.
#include "pairroster.h"

#include <gtest/gtest.h>

using Pharolux::PairRoster;
using Kind = PairRoster::Change::Kind;

namespace {

// Reduces the changes to their kinds, so that one comparison checks both their number and their
// order.
std::vector<Kind> kinds(const std::vector<PairRoster::Change>& changes)
{
    std::vector<Kind> result;
    for (const auto& change : changes)
        result.push_back(change.kind);
    return result;
}

} // namespace

TEST(PairRoster, APartnerThatFallsSilentIsLostOnceAndBackOnce)
{
    // A partner counts as lost after more than 3000 ms of silence, and the lead as vacant after
    // more than 5000 ms without a leader.
    PairRoster roster("a", 3000, 5000);
    roster.start(0);
    long long now = 0;
    for (; now <= 2000; now += 1000) {
        roster.heard({"b", "r", true}, now);
        EXPECT_TRUE(roster.step(now, false).empty());
    }
    EXPECT_EQ(roster.partners(now), std::vector<std::string>{"b"});
    EXPECT_EQ(roster.leader(now), std::optional<std::string>("b"));
    // Last heard at 2000, so 5000 is exactly the 3000 allowed and 5001 is the first moment beyond
    // it. This instance leads from then on, which keeps a missing leader out of the result.
    EXPECT_TRUE(roster.step(5000, false).empty());
    const auto lost = roster.step(5001, true);
    ASSERT_EQ(kinds(lost), std::vector<Kind>{Kind::PartnerLost});
    EXPECT_EQ(lost[0].instance, "b");
    EXPECT_TRUE(roster.step(9000, true).empty()) << "said once";
    // The partner returns with another run and is still recognised, since it is known by its
    // instance name.
    roster.heard({"b", "r2", false}, 9500);
    const auto back = roster.step(9500, true);
    ASSERT_EQ(kinds(back), std::vector<Kind>{Kind::PartnerBack});
    EXPECT_EQ(back[0].instance, "b");
    EXPECT_TRUE(roster.step(9600, true).empty());
    // Nobody else claims the lead, so the roster names itself from the leading flag of its last
    // step.
    EXPECT_EQ(roster.leader(9600), std::optional<std::string>("a"));
}

TEST(PairRoster, NoLeaderForLongerThanATakeOverIsSaidOnceAndItsEndOnce)
{
    PairRoster roster("a", 3000, 5000);
    roster.start(0);
    // The last sign of a leader. From here 6000 is exactly 5000 later and still silent, while 7000
    // is beyond it.
    roster.heard({"b", "r", true}, 1000);
    EXPECT_TRUE(roster.step(1000, false).empty());
    for (long long now = 2000; now <= 6000; now += 1000) {
        // Heard in every round, though not as leader, so that the partner is never reported lost
        // in between.
        roster.heard({"b", "r", false}, now);
        EXPECT_TRUE(roster.step(now, false).empty()) << now;
    }
    roster.heard({"b", "r", false}, 7000);
    EXPECT_EQ(kinds(roster.step(7000, false)), std::vector<Kind>{Kind::NoLeader});
    roster.heard({"b", "r", false}, 8000);
    EXPECT_TRUE(roster.step(8000, false).empty());
    // Taking the lead itself also ends the vacancy, and the change names this instance.
    const auto again = roster.step(9000, true);
    ASSERT_EQ(kinds(again), std::vector<Kind>{Kind::LeaderAgain});
    EXPECT_EQ(again[0].instance, "a");
}

TEST(PairRoster, WhileItsOwnLinkIsDownNothingIsConcludedAndAfterwardsEveryoneGetsTimeAgain)
{
    PairRoster roster("a", 3000, 5000);
    roster.start(0);
    roster.heard({"b", "r", true}, 0);
    roster.linkDown();
    EXPECT_TRUE(roster.step(60000, false).empty());
    // Both spans start anew at 60000: the partner has until 63000 and the lead until 65000,
    // whatever went by while the link was down.
    roster.linkUp(60000);
    EXPECT_TRUE(roster.step(62000, false).empty());
    EXPECT_EQ(kinds(roster.step(63001, false)), std::vector<Kind>{Kind::PartnerLost});
    EXPECT_EQ(kinds(roster.step(65001, false)), std::vector<Kind>{Kind::NoLeader});
}

TEST(PairRoster, ItsOwnStatusIsNoPartner)
{
    PairRoster roster("a", 3000, 5000);
    roster.start(0);
    // Its own status is not recorded at all, so the long silence up to 10000 cannot make it report
    // itself lost.
    roster.heard({"a", "r", true}, 0);
    EXPECT_TRUE(roster.partners(0).empty());
    EXPECT_FALSE(roster.lastHeard("a"));
    EXPECT_TRUE(roster.step(10000, true).empty());
}
