// The marshal cache: objects kept under their keys and found by reference,
// keys out of range or not yet set refused, and a frame that does not decode
// still read for what it brings into the cache.

#include "bytewriter.h"
#include "commands.h"
#include "datastructure.h"
#include "marshaller.h"
#include "protocolerror.h"

#include <gtest/gtest.h>

#include <string>

using namespace openwire;

namespace {

const int version = 12;

// A RemoveInfo whose object id is a reference to key (no size prefix).
std::string removeInfoReferring(std::int16_t key)
{
    ByteWriter writer;
    writer.writeUint8(Type::RemoveInfo);
    writer.writeInt32(1);
    writer.writeBool(false);
    writer.writeBool(false); // not new
    writer.writeUint16(static_cast<std::uint16_t>(key));
    writer.writeInt64(-1);
    return writer.take();
}

// The same with the object id new under key.
std::string removeInfoBringing(std::int16_t key, const DataStructure& object)
{
    ByteWriter writer;
    writer.writeUint8(Type::RemoveInfo);
    writer.writeInt32(1);
    writer.writeBool(false);
    writer.writeBool(true); // new
    writer.writeUint16(static_cast<std::uint16_t>(key));
    writer.writeBool(true);
    writer.writeUint8(object.type);
    Marshaller(version, false).encodeStructure(writer, object);
    writer.writeInt64(-1);
    return writer.take();
}

// A frame without its size prefix.
std::string unprefixed(const std::string& frame)
{
    return frame.substr(4);
}

} // namespace

TEST(MarshalCache, ObjectsAreKeptUnderTheirKeysAndFoundByReference)
{
    const Marshaller wire(version, false, 16);
    const StructurePtr consumer = Commands::consumerId("ID:c", 1, 7);
    const StructurePtr topic = Commands::topic("ALARM");
    const std::string bringConsumer = removeInfoBringing(3, *consumer);
    const std::string referToConsumer = removeInfoReferring(3);

    StructurePtr first = wire.decodeFrame(bringConsumer.data(), bringConsumer.size());
    StructurePtr second = wire.decodeFrame(referToConsumer.data(), referToConsumer.size());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->object(2), first->object(2)); // the very object
    EXPECT_EQ(second->object(2)->data(ConsumerIdIndex::ConnectionId), "ID:c");

    // A key used again holds the newer object.
    const std::string bringTopic = removeInfoBringing(3, *topic);
    wire.decodeFrame(bringTopic.data(), bringTopic.size());
    StructurePtr third = wire.decodeFrame(referToConsumer.data(), referToConsumer.size());
    EXPECT_EQ(third->object(2)->type, Type::Topic);

    // A copy of the marshaller (the dispatch decoder's) shares the cache.
    const Marshaller copy = wire;
    EXPECT_EQ(copy.cachedAt(3)->type, Type::Topic);

    const struct
    {
        std::string frame;
        const char* error;
    } refused[] = {
        {removeInfoReferring(4), "marshal cache key 4 used before it was set"},
        {removeInfoReferring(16), "marshal cache key 16 out of range"},
        {removeInfoReferring(-1), "marshal cache key -1 out of range"},
        {removeInfoBringing(16, *topic), "marshal cache key 16 out of range"},
    };
    for (const auto& item : refused) {
        try {
            wire.decodeFrame(item.frame.data(), item.frame.size());
            ADD_FAILURE() << "taken: " << item.error;
        } catch (ProtocolError& error) {
            EXPECT_NE(std::string(error.what()).find(item.error), std::string::npos) << error.what();
        }
    }
}

// Our own encoder sends every cached object new under key 0, so after a
// message the key holds its last cached field, the target consumer id,
// which comes after the nested structures that exceed the budget.
TEST(MarshalCache, AFrameOverItsBudgetIsStillReadForWhatItBringsIntoTheCache)
{
    const Marshaller wire(version, false, 16);
    StructurePtr leaf = DataStructure::create(Type::BrokerInfo);
    StructurePtr top = DataStructure::create(Type::BrokerInfo);
    top->at(4).present = true; // PeerBrokerInfos
    top->at(4).array.assign(30000, leaf);
    StructurePtr message = DataStructure::create(Type::MapMessage);
    message->setObject(MessageIndex::Destination, Commands::topic("ALARM"));
    message->setObject(MessageIndex::DataStructure, top);
    message->setObject(MessageIndex::TargetConsumerId, Commands::consumerId("ID:target", 1, 9));
    StructurePtr dispatch = DataStructure::create(Type::MessageDispatch);
    dispatch->setObject(DispatchIndex::ConsumerId, Commands::consumerId("ID:c", 1, 1));
    dispatch->setObject(DispatchIndex::Message, message);
    const std::string frame = unprefixed(wire.encodeFrame(*dispatch));
    const std::string referToKey0 = removeInfoReferring(0);

    // Given up halfway, the frame leaves the cache as it was.
    EXPECT_THROW(wire.decodeFrame(frame.data(), frame.size()), ProtocolError);
    EXPECT_THROW(wire.decodeFrame(referToKey0.data(), referToKey0.size()), ProtocolError);

    wire.walkFrame(frame.data(), frame.size());
    StructurePtr after = wire.decodeFrame(referToKey0.data(), referToKey0.size());
    ASSERT_TRUE(after->object(2));
    EXPECT_EQ(after->object(2)->data(ConsumerIdIndex::ConnectionId), "ID:target");

    // A frame that cannot even be walked says so.
    const std::string cut = frame.substr(0, frame.size() - 5);
    EXPECT_THROW(wire.walkFrame(cut.data(), cut.size()), ProtocolError);
}

// A dispatch over the limit is kept by its head and its tail only; its body
// and properties are passed over by their sizes.
TEST(MarshalCache, ADispatchOverItsLimitIsReadAroundItsBodyForWhatItBringsIntoTheCache)
{
    const std::size_t kept = 64 * 1024;
    const struct
    {
        std::size_t content;
        std::size_t properties;
        bool walks;
    } cases[] = {
        {300 * 1024, 0, true},          // a large body
        {10, 300 * 1024, true},         // large properties
        {300 * 1024, 300 * 1024, false}, // both: the properties' size is in neither part
    };
    for (const auto& item : cases) {
        const Marshaller wire(version, false, 16);
        StructurePtr message = DataStructure::create(Type::MapMessage);
        message->setObject(MessageIndex::Destination, Commands::topic("ALARM"));
        message->setString(MessageIndex::Content, std::string(item.content, 'c'));
        if (item.properties)
            message->setString(MessageIndex::MarshalledProperties, std::string(item.properties, 'p'));
        message->setObject(MessageIndex::TargetConsumerId, Commands::consumerId("ID:target", 1, 9));
        StructurePtr dispatch = DataStructure::create(Type::MessageDispatch);
        dispatch->setObject(DispatchIndex::ConsumerId, Commands::consumerId("ID:c", 1, 1));
        dispatch->setObject(DispatchIndex::Message, message);
        const std::string frame = unprefixed(wire.encodeFrame(*dispatch));
        const std::string head = frame.substr(0, kept);
        const std::string tail = frame.substr(frame.size() - kept);
        SCOPED_TRACE(std::to_string(item.content) + " bytes of body, " + std::to_string(item.properties)
                     + " of properties");
        if (!item.walks) {
            EXPECT_THROW(wire.walkDispatchAround(head.data(), head.size(), tail.data(), tail.size(), frame.size()),
                         ProtocolError);
            continue;
        }
        wire.walkDispatchAround(head.data(), head.size(), tail.data(), tail.size(), frame.size());
        const std::string referToKey0 = removeInfoReferring(0);
        StructurePtr after = wire.decodeFrame(referToKey0.data(), referToKey0.size());
        ASSERT_TRUE(after->object(2));
        EXPECT_EQ(after->object(2)->data(ConsumerIdIndex::ConnectionId), "ID:target");
    }
}
