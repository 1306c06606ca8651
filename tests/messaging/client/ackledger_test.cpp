// The ledger of a client-acknowledge session: the acks it makes of what it
// holds, and what it forgets.

#include "ackledger.h"
#include "commands.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// Makes a new object on each call, with value and session fixed at 1, so two producers differ in
// content only by their connection. Equal producers are thus still separate objects, which the
// last test relies on.
StructurePtr producer(const std::string& connection = "ID:publisher-1")
{
    StructurePtr id = DataStructure::create(Type::ProducerId);
    id->setString(ProducerIdIndex::ConnectionId, connection);
    id->setNumber(ProducerIdIndex::Value, 1);
    id->setNumber(ProducerIdIndex::SessionId, 1);
    return id;
}

// Each message with a producer id of its own, as without the marshal cache.
StructurePtr messageId(std::int64_t sequence, const std::string& connection = "ID:publisher-1")
{
    // The two sequence numbers lie 1000 apart so that an ack mixing them up shows: messageId(1)
    // has producer sequence 1 and broker sequence 1001.
    StructurePtr id = DataStructure::create(Type::MessageId);
    id->setObject(MessageIdIndex::ProducerId, producer(connection));
    id->setNumber(MessageIdIndex::ProducerSequenceId, sequence);
    id->setNumber(MessageIdIndex::BrokerSequenceId, 1000 + sequence);
    return id;
}

StructurePtr consumerId(std::int64_t value, const std::string& connection = "ID:pharolux-1")
{
    // The session is always 1, so the connection and the value alone tell consumers apart.
    return Commands::consumerId(connection, 1, value);
}

const StructurePtr topic = Commands::topic("ALARM");

// The index is that of the first or last message id in the ack; both hold a whole message id, of
// which the producer's number is read.
std::int64_t sequenceOf(const StructurePtr& ack, std::size_t index)
{
    return ack->object(index)->number(MessageIdIndex::ProducerSequenceId);
}

// The parts of an ack that the tests compare. Expected values are brace-initialised, so the order
// of the fields matters. First and last are producer sequence numbers, not ledger positions: the
// two differ once a new link starts counting again.
struct Range
{
    std::int64_t consumer;
    std::int64_t type;
    std::int64_t first;
    std::int64_t last;
    std::int64_t count;
};

// The ack must carry a consumer and both message ids, as they are followed without a check for
// null.
Range rangeOf(const LedgerAck& due)
{
    const StructurePtr& ack = due.ack;
    return Range{ack->object(AckIndex::ConsumerId)->number(ConsumerIdIndex::Value), ack->number(AckIndex::AckType),
                 sequenceOf(ack, AckIndex::FirstMessageId), sequenceOf(ack, AckIndex::LastMessageId),
                 ack->number(AckIndex::MessageCount)};
}

// Compares field by field without stopping, so one run shows each field that differs. The
// generation is left out; tests that care check it themselves.
void expectRange(const LedgerAck& due, Range expected)
{
    const Range got = rangeOf(due);
    EXPECT_EQ(got.consumer, expected.consumer);
    EXPECT_EQ(got.type, expected.type);
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.last, expected.last);
    EXPECT_EQ(got.count, expected.count);
}

} // namespace

TEST(AckLedger, AcknowledgesWhatWasHeldUpToAPositionInOneRangePerConsumer)
{
    // The first number is the window after which a delivered ack falls due, the second the most
    // that may be held. Six messages reach neither, so note() adds nothing to out.
    AckLedger ledger(100, 1000);
    std::vector<LedgerAck> out;
    // Positions 1..6, alternately for consumers 1 and 2.
    for (std::uint64_t position = 1; position <= 6; ++position)
        ledger.note(position, 7, consumerId(position % 2 ? 1 : 2), topic, messageId(static_cast<std::int64_t>(position)),
                    out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ledger.held(), 6u);

    // Positions 1 to 4 split into 1 and 3 for consumer 1 and 2 and 4 for consumer 2. The count is
    // of the consumer's own messages: the range 1 to 3 counts 2, not 3.
    ledger.through(4, 7, out);
    ASSERT_EQ(out.size(), 2u);
    expectRange(out[0], {1, Commands::standardAck, 1, 3, 2});
    expectRange(out[1], {2, Commands::standardAck, 2, 4, 2});
    EXPECT_EQ(out[0].generation, 7u);
    EXPECT_EQ(out[0].ack->object(AckIndex::Destination), topic);
    EXPECT_EQ(ledger.held(), 2u);

    out.clear();
    // The same position again gives nothing, since what was acknowledged is no longer held; no
    // message is acknowledged twice.
    ledger.through(4, 7, out);
    EXPECT_TRUE(out.empty());
    // Beyond the last: what there is.
    ledger.through(1000, 7, out);
    ASSERT_EQ(out.size(), 2u);
    expectRange(out[0], {1, Commands::standardAck, 5, 5, 1});
    expectRange(out[1], {2, Commands::standardAck, 6, 6, 1});
    EXPECT_EQ(ledger.held(), 0u);
}

TEST(AckLedger, DeliveredAcksNameTheNewestEveryWindow)
{
    // With a window of 3, positions 3 and 6 each complete one. Position 7 starts the third, which
    // is not full and so gives no ack.
    AckLedger ledger(3, 1000);
    std::vector<LedgerAck> out;
    for (std::uint64_t position = 1; position <= 7; ++position)
        ledger.note(position, 1, consumerId(1), topic, messageId(static_cast<std::int64_t>(position)), out);
    ASSERT_EQ(out.size(), 2u);
    // First and last both name the newest message, and the count says how many the window held.
    expectRange(out[0], {1, Commands::deliveredAck, 3, 3, 3});
    expectRange(out[1], {1, Commands::deliveredAck, 6, 6, 3});
    // They acknowledge nothing.
    EXPECT_EQ(ledger.held(), 7u);
}

TEST(AckLedger, ForgetsWhatCameOverAnEarlierLink)
{
    AckLedger ledger(100, 1000);
    std::vector<LedgerAck> out;
    // Both links use consumer value 1 and message sequences 1 and 2, so only the connection id and
    // the generation can tell old from new.
    ledger.note(1, 1, consumerId(1, "ID:pharolux-1"), topic, messageId(1), out);
    ledger.note(2, 1, consumerId(1, "ID:pharolux-1"), topic, messageId(2), out);
    // The link changed: 3 is the first delivered over the new one.
    ledger.note(3, 2, consumerId(1, "ID:pharolux-2"), topic, messageId(1), out);
    ledger.note(4, 2, consumerId(1, "ID:pharolux-2"), topic, messageId(2), out);
    // Noting position 3 with generation 2 dropped the two of generation 1, so two are held, not
    // four.
    EXPECT_EQ(ledger.held(), 2u);
    ledger.through(2, 2, out);
    EXPECT_TRUE(out.empty());
    // The range 1 to 2 is that of the messages at positions 3 and 4; the connection id checked
    // below proves it.
    ledger.through(4, 2, out);
    ASSERT_EQ(out.size(), 1u);
    expectRange(out[0], {1, Commands::standardAck, 1, 2, 2});
    EXPECT_EQ(out[0].generation, 2u);
    EXPECT_EQ(out[0].ack->object(AckIndex::ConsumerId)->data(ConsumerIdIndex::ConnectionId), "ID:pharolux-2");

    // Held over link 2, asked for while link 3 is current: forgotten.
    out.clear();
    ledger.note(5, 2, consumerId(1, "ID:pharolux-2"), topic, messageId(3), out);
    ledger.through(5, 3, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ledger.held(), 0u);
}

TEST(AckLedger, ForgetsAConsumerTheBrokerNoLongerHas)
{
    AckLedger ledger(100, 1000);
    std::vector<LedgerAck> out;
    ledger.note(1, 1, consumerId(1), topic, messageId(1), out);
    ledger.note(2, 1, consumerId(2), topic, messageId(2), out);
    ledger.forgetConsumer(1);
    // The position covers both messages, yet only consumer 2 gets an ack.
    ledger.through(2, 1, out);
    ASSERT_EQ(out.size(), 1u);
    expectRange(out[0], {2, Commands::standardAck, 2, 2, 1});
}

TEST(AckLedger, PastTheLimitTheOldestAreAcknowledgedAtOnce)
{
    // The window is too large to be reached, so out holds standard acks only.
    AckLedger ledger(1000, 8);
    std::vector<LedgerAck> out;
    for (std::uint64_t position = 1; position <= 8; ++position)
        ledger.note(position, 1, consumerId(1), topic, messageId(static_cast<std::int64_t>(position)), out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ledger.takeLimitNotice());
    // The ninth message passes the limit of 8. The two oldest are acknowledged, which leaves 9 - 2
    // = 7 held.
    ledger.note(9, 1, consumerId(1), topic, messageId(9), out);
    ASSERT_EQ(out.size(), 1u);
    expectRange(out[0], {1, Commands::standardAck, 1, 2, 2});
    EXPECT_EQ(ledger.held(), 7u);
    EXPECT_EQ(ledger.acknowledgedEarly(), 2u);
    // Taking the notice clears it, so the second call says no.
    EXPECT_TRUE(ledger.takeLimitNotice());
    EXPECT_FALSE(ledger.takeLimitNotice());

    // Still at the limit: no new notice.
    for (std::uint64_t position = 10; position <= 20; ++position)
        ledger.note(position, 1, consumerId(1), topic, messageId(static_cast<std::int64_t>(position)), out);
    EXPECT_LE(ledger.held(), 8u);
    EXPECT_FALSE(ledger.takeLimitNotice());
    // Caught up: the next time is told again.
    ledger.through(20, 1, out);
    // Positions 21 to 28 fill the emptied ledger to its limit of 8; 29 passes it.
    for (std::uint64_t position = 21; position <= 29; ++position)
        ledger.note(position, 1, consumerId(1), topic, messageId(static_cast<std::int64_t>(position)), out);
    EXPECT_TRUE(ledger.takeLimitNotice());

    // The acks together cover every message once, in order.
    ledger.through(29, 1, out);
    // out was not cleared in this test, so it holds the acks from the start. Each must begin where
    // the one before ended: after 1 to 2, next is 3. A range as long as its count has no gap, and
    // 29 messages end at 30.
    std::int64_t next = 1;
    for (const LedgerAck& due : out) {
        const Range range = rangeOf(due);
        ASSERT_EQ(range.first, next);
        ASSERT_EQ(range.last - range.first + 1, range.count);
        next = range.last + 1;
    }
    EXPECT_EQ(next, 30);
}

TEST(AckLedger, IdsAreRebuiltAsTheBrokerSentThem)
{
    AckLedger ledger(100, 1000);
    std::vector<LedgerAck> out;
    StructurePtr withText = messageId(3);
    withText->setString(MessageIdIndex::TextView, "ID:publisher-1:1:1:3");
    ledger.note(1, 1, consumerId(1), topic, messageId(1), out);
    ledger.note(2, 1, consumerId(1), topic, messageId(2), out);
    ledger.note(3, 1, consumerId(1), topic, withText, out);
    ledger.note(4, 1, consumerId(1), topic, messageId(4, "ID:publisher-2"), out);

    ledger.through(2, 1, out);
    ASSERT_EQ(out.size(), 1u);
    const StructurePtr& first = out[0].ack->object(AckIndex::FirstMessageId);
    const StructurePtr& last = out[0].ack->object(AckIndex::LastMessageId);
    EXPECT_FALSE(first->at(MessageIdIndex::TextView).present);
    EXPECT_EQ(first->number(MessageIdIndex::BrokerSequenceId), 1001);
    EXPECT_EQ(first->object(MessageIdIndex::ProducerId)->data(ProducerIdIndex::ConnectionId), "ID:publisher-1");
    // Equal producer ids in a row are held once.
    EXPECT_EQ(first->object(MessageIdIndex::ProducerId), last->object(MessageIdIndex::ProducerId));

    out.clear();
    ledger.through(4, 1, out);
    ASSERT_EQ(out.size(), 1u);
    // An id with a text view comes back as the very object that was noted, while the plain ids
    // above were built anew.
    EXPECT_EQ(out[0].ack->object(AckIndex::FirstMessageId), withText);
    EXPECT_EQ(out[0].ack->object(AckIndex::LastMessageId)->object(MessageIdIndex::ProducerId)->data(
                  ProducerIdIndex::ConnectionId),
              "ID:publisher-2");
}
