// What a new link says before it is up: the login under its ids, then the
// sessions and the consumers not closed, and the first refusal stops it.

#include "handshake.h"

#include "cmsexception.h"
#include "commands.h"
#include "consumercore.h"
#include "sessioncore.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// Answers every command, refusing the one at refuseAt (counted from 0).
struct Broker
{
    // Kept in the order of arrival, which the tests use to check the sequence of commands.
    std::vector<StructurePtr> received;
    // With -1 nothing is refused, since the index compared with it is 0 or more.
    int refuseAt = -1;

    // The returned function captures this, so the Broker has to outlive its use. It answers at
    // once, without a link or another thread.
    Handshake::Request request()
    {
        return [this](const StructurePtr& command) {
            received.push_back(command);
            // The command is already stored, so size() - 1 is its own index: with refuseAt = 1 the
            // second command finds size 2 and is refused.
            if (static_cast<int>(received.size()) - 1 == refuseAt) {
                StructurePtr refusal = DataStructure::create(Type::ExceptionResponse);
                auto throwable = std::make_shared<Throwable>();
                throwable->className = "java.lang.SecurityException";
                throwable->message = "not allowed";
                // The field is both marked present and given its throwable. The throwable's
                // message is the text the tests expect at the end of the raised exception.
                refusal->at(ResponseIndex::Exception).present = true;
                refusal->at(ResponseIndex::Exception).throwable = throwable;
                return refusal;
            }
            return DataStructure::create(Type::Response);
        };
    }
};

// The empty weak_ptr leaves the session without a sink for acknowledgements; these tests only need
// its id to be announced again.
std::shared_ptr<SessionCore> session(std::int64_t value)
{
    return std::make_shared<SessionCore>(std::weak_ptr<AckSink>(), value, cms::Session::AUTO_ACKNOWLEDGE, 100);
}

} // namespace

TEST(Handshake, LogsInUnderTheLinksIds)
{
    Broker broker;
    Handshake handshake("operator", "secret", true, 100, false);
    handshake.login(broker.request(), "ID:base:3", "base:3");
    // One login is exactly one command; sessions and consumers are announced by restore().
    ASSERT_EQ(broker.received.size(), 1u);
    const StructurePtr& info = broker.received[0];
    EXPECT_EQ(info->type, Type::ConnectionInfo);
    EXPECT_EQ(info->at(ConnectionInfoIndex::ClientId).data, "base:3");
    EXPECT_EQ(info->at(ConnectionInfoIndex::UserName).data, "operator");
    EXPECT_EQ(info->at(ConnectionInfoIndex::Password).data, "secret");
}

TEST(Handshake, ARefusedLoginRaisesWithTheBrokersReason)
{
    Broker broker;
    broker.refuseAt = 0;
    Handshake handshake("operator", "wrong", false, 100, false);
    try {
        handshake.login(broker.request(), "ID:base:1", "base:1");
        FAIL() << "no exception";
    } catch (cms::CMSException& exception) {
        // The broker's own message follows a fixed prefix, while the Java class name is left out.
        EXPECT_EQ(exception.getMessage(), "The message broker refused the connection: not allowed");
    }
}

TEST(Handshake, RestoresTheSessionsAndTheConsumersNotClosed)
{
    Broker broker;
    Handshake handshake("", "", true, 250, true);
    auto open = std::make_shared<ConsumerCore>(1, 4, "alarms", std::string());
    auto closed = std::make_shared<ConsumerCore>(1, 5, "closed", std::string());
    // Closed before restore() runs, so this consumer must be skipped although it is still in the
    // list.
    closed->closed.store(true);
    // The last argument is the subscription name. It is empty for the other consumers and has to
    // reach the broker with this one.
    auto durable = std::make_shared<ConsumerCore>(2, 6, "states", "pharolux-states");
    handshake.restore(broker.request(), "ID:base:2", "pharolux", {session(1), session(2)}, {open, closed, durable});
    // Two sessions and two of the three consumers. Both sessions come first, because a consumer is
    // announced under a session that the broker must already know.
    ASSERT_EQ(broker.received.size(), 4u);
    EXPECT_EQ(broker.received[0]->type, Type::SessionInfo);
    EXPECT_EQ(broker.received[1]->type, Type::SessionInfo);
    const StructurePtr& first = broker.received[2];
    EXPECT_EQ(first->type, Type::ConsumerInfo);
    EXPECT_EQ(first->object(ConsumerInfoIndex::ConsumerId)->number(ConsumerIdIndex::Value), 4);
    // The prefetch size is the 250 given to the Handshake, not a value of the consumer.
    EXPECT_EQ(first->number(ConsumerInfoIndex::PrefetchSize), 250);
    const StructurePtr& second = broker.received[3];
    EXPECT_EQ(second->object(ConsumerInfoIndex::ConsumerId)->number(ConsumerIdIndex::Value), 6);
    EXPECT_EQ(second->at(ConsumerInfoIndex::SubscriptionName).data, "pharolux-states");
    EXPECT_EQ(second->at(ConsumerInfoIndex::ClientId).data, "pharolux");
}

TEST(Handshake, ARefusedSubscriptionStopsTheRestoration)
{
    Broker broker;
    // Index 0 is the session and index 1 the first consumer, so the subscription to alarms is the
    // one refused.
    broker.refuseAt = 1;
    Handshake handshake("", "", true, 100, false);
    auto first = std::make_shared<ConsumerCore>(1, 1, "alarms", std::string());
    auto second = std::make_shared<ConsumerCore>(1, 2, "states", std::string());
    try {
        handshake.restore(broker.request(), "ID:base:2", "base:2", {session(1)}, {first, second});
        FAIL() << "no exception";
    } catch (cms::CMSException& exception) {
        EXPECT_EQ(exception.getMessage(),
                  "The message broker refused to restore the subscription to topic alarms: not allowed");
    }
    // The session and the refused consumer only: the subscription to states is no longer asked
    // for.
    EXPECT_EQ(broker.received.size(), 2u);
}
