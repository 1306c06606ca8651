// What the codec refuses to build: bodies over their limits, and inputs that
// would decode into far more memory than they take on the wire.

#include "bytewriter.h"
#include "commands.h"
#include "decodebudget.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "primitivemap.h"
#include "protocolerror.h"
#include "testvectors.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>

using namespace openwire;

using TestVectors::deflated;
using TestVectors::fromHex;

namespace {

// A map with one item, a list of count nulls: one byte each on the wire.
std::string nullList(std::int32_t count)
{
    ByteWriter writer;
    writer.writeInt32(1);
    writer.writeUint16(1);
    writer.writeRaw("L");
    writer.writeUint8(12);
    writer.writeInt32(count);
    writer.writeRaw(std::string(static_cast<std::size_t>(count), '\0'));
    return writer.take();
}

StructurePtr mapMessage(const std::string& content, bool compressed)
{
    StructurePtr message = DataStructure::create(Type::MapMessage);
    message->setString(MessageIndex::Content, content);
    message->setNumber(MessageIndex::Compressed, compressed ? 1 : 0);
    return message;
}

void expectRefused(const std::function<void()>& decode, const std::string& reason)
{
    try {
        decode();
        ADD_FAILURE() << "accepted, expected: " << reason;
    } catch (ProtocolError& error) {
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
}

const Marshaller v12(12, false);

} // namespace

TEST(DecodeLimits, BodiesWithinTheirLimitsAndBudget)
{
    MessageLimits limits;
    limits.maxBodySize = 4096;
    limits.maxInflatedSize = 8192;
    // Fits: small lists, and bodies right at the limits.
    EXPECT_NO_THROW(MessageDecoder::decode(*mapMessage(nullList(100), false), limits));
    ByteWriter text; // one long string item, 4096 bytes in all
    text.writeInt32(1);
    text.writeUint16(1);
    text.writeRaw("S");
    text.writeUint8(13);
    text.writeInt32(4084);
    text.writeRaw(std::string(4084, 's'));
    const std::string atLimit = text.take();
    ASSERT_EQ(atLimit.size(), 4096u);
    EXPECT_NO_THROW(MessageDecoder::decode(*mapMessage(atLimit, false), limits));
    EXPECT_NO_THROW(MessageDecoder::decode(*mapMessage(deflated(atLimit), true), limits));
    struct Case
    {
        const char* what;
        StructurePtr message;
        const char* reason;
    };
    const Case cases[] = {
        {"body over its limit", mapMessage(std::string(4097, 'x'), false), "body of 4097 bytes exceeds the limit of 4096"},
        {"inflates over its limit", mapMessage(deflated(nullList(9000)), true), "inflates to more than 8192 bytes"},
        {"nulls that would swell", mapMessage(nullList(4000), false), "would take more than"},
        {"compressed nulls that would swell", mapMessage(deflated(nullList(8000)), true), "would take more than"},
        {"not zlib", mapMessage("garbage", true), "no valid zlib stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused([&] { MessageDecoder::decode(*c.message, limits); }, c.reason);
    }
    // The properties have the same limit as the body.
    StructurePtr withProperties = mapMessage(nullList(1), false);
    withProperties->setString(MessageIndex::MarshalledProperties, std::string(5000, 'p'));
    expectRefused([&] { MessageDecoder::decode(*withProperties, limits); }, "properties of 5000 bytes");
}

TEST(DecodeLimits, StructuresStayWithinASmallFactorOfTheirFrame)
{
    // Thousands of empty objects, three bytes each on the wire.
    StructurePtr info = DataStructure::create(Type::ConsumerInfo);
    Field& path = info->at(ConsumerInfoIndex::BrokerPath);
    path.present = true;
    path.array.assign(30000, DataStructure::create(Type::BrokerId));
    const std::string frame = v12.encodeFrame(*info);
    expectRefused([&] { v12.decodeFrame(frame.data() + 4, frame.size() - 4); }, "would take more than");
    // A few are fine.
    path.array.resize(50);
    const std::string small = v12.encodeFrame(*info);
    EXPECT_NO_THROW(v12.decodeFrame(small.data() + 4, small.size() - 4));

    DecodeBudget budget(1000);
    EXPECT_EQ(budget.limit(), 1000 * DecodeBudget::factor + DecodeBudget::allowance);
    budget.charge(budget.limit());
    EXPECT_THROW(budget.charge(1), ProtocolError);
}

// The head of a dispatch is all that is read of one too large to take: it
// must route and acknowledge it from the first bytes alone.
TEST(DecodeLimits, DispatchHeadFromTheFirstBytes)
{
    const std::string frame = fromHex(TestVectors::mapDispatch).substr(4);
    const std::size_t contentOffset = 215 - 4; // where the captured message's content begins
    const DispatchHead head = v12.decodeDispatchHead(frame.data(), contentOffset);
    ASSERT_TRUE(head.consumerId);
    EXPECT_EQ(head.consumerId->number(ConsumerIdIndex::Value), 1);
    ASSERT_TRUE(head.destination);
    EXPECT_EQ(head.destination->data(DestinationIndex::PhysicalName), "ALARM");
    ASSERT_TRUE(head.messageId);
    EXPECT_EQ(head.messageId->number(MessageIdIndex::BrokerSequenceId), 365);
    EXPECT_EQ(head.messageType, Type::MapMessage);
    // The acknowledgement made from the head is the one made from the whole frame.
    StructurePtr whole = v12.decodeFrame(frame.data(), frame.size());
    const StructurePtr& message = whole->object(DispatchIndex::Message);
    EXPECT_EQ(v12.encodeFrame(*Commands::messageAck(head.destination, head.consumerId, head.messageId, head.messageId, 1)),
              v12.encodeFrame(*Commands::messageAck(whole->object(DispatchIndex::Destination),
                                                    whole->object(DispatchIndex::ConsumerId),
                                                    message->object(MessageIndex::MessageId),
                                                    message->object(MessageIndex::MessageId), 1)));
    // Cut inside the message id: no head.
    EXPECT_THROW(v12.decodeDispatchHead(frame.data(), 150), ProtocolError);
    const std::string keepAlive = fromHex("0a00000000");
    EXPECT_THROW(v12.decodeDispatchHead(keepAlive.data(), keepAlive.size()), ProtocolError);
}
