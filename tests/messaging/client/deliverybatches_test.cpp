// The reader's deliveries collected per session and handed over in order,
// and a session over its limit holding the reader back until it has room.

#include "deliverybatches.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// A session without its delivery thread: what it is handed stays queued.
std::shared_ptr<SessionCore> session(std::int64_t value)
{
    return std::make_shared<SessionCore>(std::weak_ptr<AckSink>(), value, cms::Session::AUTO_ACKNOWLEDGE, 100);
}

Delivery costing(std::size_t cost)
{
    Delivery delivery;
    delivery.cost = cost;
    return delivery;
}

} // namespace

TEST(DeliveryBatches, CollectedPerSessionAndHandedOverOnFlush)
{
    DeliveryBatches batches(1000);
    auto first = session(1);
    auto second = session(2);
    batches.add(std::shared_ptr<SessionCore>(first), costing(10));
    batches.add(std::shared_ptr<SessionCore>(second), costing(20));
    batches.add(std::shared_ptr<SessionCore>(first), costing(30));
    EXPECT_EQ(first->queuedCost(), 0u);
    batches.flush();
    EXPECT_EQ(first->queuedCost(), 40u);
    EXPECT_EQ(second->queuedCost(), 20u);
    EXPECT_FALSE(batches.holdingBack());
    EXPECT_TRUE(batches.waitForRoom(1));
    // Nothing twice.
    batches.flush();
    EXPECT_EQ(first->queuedCost(), 40u);
}

TEST(DeliveryBatches, ASessionOverItsLimitHoldsTheReaderBackUntilItHasRoom)
{
    DeliveryBatches batches(100);
    auto full = session(1);
    batches.add(std::shared_ptr<SessionCore>(full), costing(60));
    batches.flush();
    EXPECT_FALSE(batches.holdingBack());
    batches.add(std::shared_ptr<SessionCore>(full), costing(60));
    batches.flush();
    EXPECT_TRUE(batches.holdingBack());
    EXPECT_FALSE(batches.waitForRoom(1));
    EXPECT_TRUE(batches.holdingBack());
    // A closed session has room: it takes nothing more.
    full->close();
    EXPECT_TRUE(batches.waitForRoom(1000));
    EXPECT_FALSE(batches.holdingBack());
}
