// The registry of sessions and consumers: ids, what a new link is told of,
// where a dispatch goes, and a consumer that the broker closed.

#include "consumercore.h"
#include "sessioncore.h"
#include "subscriptionregistry.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// A session without its delivery thread: the registry only holds it.
std::shared_ptr<SessionCore> session(std::int64_t value)
{
    // Calls the constructor directly rather than SessionCore::create, which the session tests use.
    // The empty weak pointer leaves it without a sink for acknowledgements.
    return std::make_shared<SessionCore>(std::weak_ptr<AckSink>(), value, cms::Session::AUTO_ACKNOWLEDGE, 100);
}

} // namespace

TEST(SubscriptionRegistry, SessionsInTheOrderMadeUnderRisingIds)
{
    SubscriptionRegistry registry;
    // Handing out an id registers nothing: the sessions are built with their values by hand and
    // enter the registry only through addSession.
    EXPECT_EQ(registry.nextSessionValue(), 1);
    EXPECT_EQ(registry.nextSessionValue(), 2);
    const auto first = session(1);
    const auto second = session(2);
    registry.addSession(first);
    registry.addSession(second);
    EXPECT_EQ(registry.sessions(), (std::vector<std::shared_ptr<SessionCore>>{first, second}));
    EXPECT_TRUE(registry.removeSession(first));
    // Removing again is harmless, and the result tells the caller whether the session was still
    // held.
    EXPECT_FALSE(registry.removeSession(first));
    EXPECT_EQ(registry.sessions(), (std::vector<std::shared_ptr<SessionCore>>{second}));
}

TEST(SubscriptionRegistry, ConsumersAreFoundByTheirIds)
{
    SubscriptionRegistry registry;
    const auto owner = session(1);
    // The 1 passed in is not the consumer's id, since both calls pass it. The registry numbers
    // consumers itself, here 1 and 2, by a count separate from that of the sessions.
    const auto plain = registry.addConsumer(owner, 1, "ALARM", "");
    const auto durable = registry.addConsumer(owner, 1, "ALARM", "pharolux");
    EXPECT_EQ(plain->value.load(), 1);
    EXPECT_EQ(durable->value.load(), 2);
    EXPECT_EQ(durable->subscriptionName, "pharolux");
    EXPECT_EQ(registry.consumers(), (std::vector<std::shared_ptr<ConsumerCore>>{plain, durable}));

    SubscriptionRegistry::Subscription target;
    // Looks up by id and fills in both the consumer and its session, which is what a dispatch
    // naming only a consumer id needs.
    ASSERT_TRUE(registry.find(2, target));
    EXPECT_EQ(target.consumer, durable);
    EXPECT_EQ(target.session, owner);
    EXPECT_FALSE(registry.find(3, target));
    // Asks for the object itself, not for an id, so the answer does not depend on the number it
    // has at the time.
    EXPECT_TRUE(registry.holds(plain));

    EXPECT_TRUE(registry.removeConsumer(1));
    EXPECT_FALSE(registry.removeConsumer(1));
    EXPECT_FALSE(registry.holds(plain));
    EXPECT_FALSE(registry.find(1, target));
    // What a new link is told of.
    EXPECT_EQ(registry.consumers(), (std::vector<std::shared_ptr<ConsumerCore>>{durable}));
}

// Follows one consumer through two changes of id, 1 to 3 to 4. Each time the replaced id stays
// usable for lookups until it is forgotten, one by one or all together.
TEST(SubscriptionRegistry, AConsumerTheBrokerClosedTakesANewIdAndItsOldOneLeadsToItMeanwhile)
{
    SubscriptionRegistry registry;
    const auto owner = session(1);
    const auto consumer = registry.addConsumer(owner, 1, "ALARM", "");
    registry.addConsumer(owner, 1, "OTHER", "");

    SubscriptionRegistry::Subscription moved;
    ASSERT_TRUE(registry.renumber(1, moved));
    EXPECT_EQ(moved.consumer, consumer);
    EXPECT_EQ(moved.session, owner);
    // Ids 1 and 2 are taken, so the next is 3. It is written into the same consumer object, which
    // keeps existing pointers to it valid.
    EXPECT_EQ(consumer->value.load(), 3);
    EXPECT_TRUE(registry.holds(consumer));
    // Renumbering moves the entry instead of adding one: the retired id must not make the consumer
    // appear twice in what a new link is told of.
    EXPECT_EQ(registry.consumers().size(), 2u);

    SubscriptionRegistry::Subscription target;
    ASSERT_TRUE(registry.find(3, target));
    EXPECT_EQ(target.consumer, consumer);
    // Messages still on their way to the old id reach it.
    ASSERT_TRUE(registry.find(1, target));
    EXPECT_EQ(target.consumer, consumer);
    // The old id is no consumer of ours any more.
    EXPECT_FALSE(registry.renumber(1, moved));
    // Ends the detour for this id alone; from here on a message for id 1 finds no consumer.
    registry.forgetRetired(1);
    EXPECT_FALSE(registry.find(1, target));

    ASSERT_TRUE(registry.renumber(3, moved));
    EXPECT_EQ(consumer->value.load(), 4);
    // Drops every retired id without naming them. The current id 4 is not among them and must
    // still be found.
    registry.forgetAllRetired();
    EXPECT_FALSE(registry.find(3, target));
    EXPECT_TRUE(registry.find(4, target));
}

TEST(SubscriptionRegistry, AConsumerClosedHereIsNotMadeAgain)
{
    SubscriptionRegistry registry;
    const auto consumer = registry.addConsumer(session(1), 1, "ALARM", "");
    // Only the flag is set and the consumer remains registered under id 1, so the refusal below
    // comes from the flag and not from a failed lookup.
    consumer->closed.store(true);
    SubscriptionRegistry::Subscription moved;
    EXPECT_FALSE(registry.renumber(1, moved));
    // A refused renumbering must leave the id as it was.
    EXPECT_EQ(consumer->value.load(), 1);
}
