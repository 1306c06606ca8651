// Consumers that the broker closed, on their way back, on made-up times:
// answers found by their command ids, a durable one made again only after
// the broker has let go of it, an answer overdue.

#include "consumercore.h"
#include "resubscriptions.h"

#include <gtest/gtest.h>

using openwire::ConsumerCore;
using openwire::Resubscriptions;
using namespace std::chrono_literals;

namespace {

const Resubscriptions::Clock::time_point t0 = Resubscriptions::Clock::time_point() + 1000h;

Resubscriptions::Entry entryFor(const std::string& topic, std::int64_t oldValue, Resubscriptions::Clock::time_point deadline)
{
    Resubscriptions::Entry entry;
    entry.consumer = std::make_shared<ConsumerCore>(1, oldValue + 10, topic, "");
    entry.oldValue = oldValue;
    entry.deadline = deadline;
    return entry;
}

} // namespace

TEST(Resubscriptions, AnAnswerIsFoundByItsCommandIdOnce)
{
    Resubscriptions pending;
    EXPECT_TRUE(pending.empty());
    pending.sent(40, entryFor("ONE", 1, t0 + 30s));
    pending.sent(41, entryFor("TWO", 2, t0 + 30s));
    EXPECT_FALSE(pending.empty());
    Resubscriptions::Entry done;
    EXPECT_FALSE(pending.answered(39, done));
    ASSERT_TRUE(pending.answered(41, done));
    EXPECT_EQ(done.consumer->topicName, "TWO");
    EXPECT_EQ(done.oldValue, 2);
    EXPECT_FALSE(pending.answered(41, done));
    ASSERT_TRUE(pending.answered(40, done));
    EXPECT_TRUE(pending.empty());
}

TEST(Resubscriptions, ADurableOneIsDueOnlyAfterTheBrokerHasLetGo)
{
    Resubscriptions pending;
    pending.settle(entryFor("DURABLE", 3, t0), t0, 30s);
    auto next = t0 + 1h;
    EXPECT_TRUE(pending.due(t0 + 2999ms, next).empty());
    EXPECT_EQ(next, t0 + Resubscriptions::durableSettle);
    next = t0 + 1h;
    const auto ready = pending.due(t0 + 3s, next);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].consumer->topicName, "DURABLE");
    // Its answer is awaited from when it is due.
    EXPECT_EQ(ready[0].deadline, t0 + 3s + 30s);
    EXPECT_EQ(next, t0 + 1h);
    EXPECT_TRUE(pending.empty());
}

TEST(Resubscriptions, AnAnswerNotInTimeIsOverdue)
{
    Resubscriptions pending;
    pending.sent(7, entryFor("LATE", 4, t0 + 30s));
    EXPECT_EQ(pending.overdue(t0 + 29s), nullptr);
    const Resubscriptions::Entry* late = pending.overdue(t0 + 30s);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->consumer->topicName, "LATE");
    // A new link waits for nothing of the old one.
    pending.clear();
    EXPECT_EQ(pending.overdue(t0 + 1h), nullptr);
    EXPECT_TRUE(pending.empty());
}
