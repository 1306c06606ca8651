// What a producer sends: the structures built for it, byte for byte against
// what ActiveMQ's own JMS client sent to the broker, and back through the
// decoder in every version.

#include "commands.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "messageencoder.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "testvectors.h"

#include <gtest/gtest.h>

#include <string>

using namespace openwire;

using TestVectors::fromHex;

namespace {

// Recorded between the Java client of ActiveMQ 5.17.2 and the broker
// (version 12, loose, no cache), without the size prefix: the producer of
// topic CAPT, then a non-persistent map message {A: "b"} from it.
const char* const javaProducerInfo
    = "060000000401017b01001d49443a766d2d33343930372d313739373539383639333538392d313a3100000000000000010000000000"
      "000001016501000443415054000000000000";
const char* const javaMapMessage
    = "190000000500017b01001d49443a766d2d33343930372d313739373539383639333538392d313a31000000000000000100000000"
      "000000010165010004434150540000016e00017b01001d49443a766d2d33343930372d313739373539383639333538392d313a31"
      "00000000000000010000000000000001000000000000000100000000000000000000000000000000000000000000000004000000"
      "01a2893b4b6700010000000b00000001000141090001620000000000000000000000000000000000000000000000000000000000"
      "000000000000000000";
// Connection id inside both recorded frames. The tests build their producer ids from it, so it has
// to match the recordings to the character or the byte comparisons fail.
const char* const javaConnectionId = "ID:vm-34907-1797598693589-1:1";

// The frame without its size prefix.
std::string body(const std::string& frame)
{
    // The encoder puts a four-byte size in front of each frame and the recorded constants have
    // none. A string shorter than four bytes would make substr throw std::out_of_range.
    return frame.substr(4);
}

// Encodes and decodes with one marshaller, so both directions use the same version and options.
// The decoder takes the frame without its size, hence the shift by four in both pointer and
// length.
StructurePtr roundTrip(const Marshaller& marshaller, const DataStructure& command)
{
    const std::string frame = marshaller.encodeFrame(command);
    return marshaller.decodeFrame(frame.data() + 4, frame.size() - 4);
}

// The map is handed on by address: it has to outlive the building of the message. Null stands for
// a message without properties.
MessageEncoder::Headers headers(const PrimitiveMap* properties)
{
    MessageEncoder::Headers h;
    // Session 7, producer 9 and sequence 42 all differ, so fields swapped on the way would show up
    // in the checks.
    h.producerId = Commands::producerId("ID:host-1-2-3:4", 7, 9);
    h.destination = Commands::queue("pharolux.leadership");
    h.sequence = 42;
    h.persistent = false;
    h.priority = 6;
    h.timestamp = 1797598693589;
    // An absolute time, not a time to live: three seconds after the timestamp, 1797598696589. Both
    // values need more than 32 bits.
    h.expiration = 1797598693589 + 3000;
    h.properties = properties;
    return h;
}

} // namespace

TEST(MessageEncoder, ProducerInfoAsJavaSendsIt)
{
    StructurePtr info = Commands::producerInfo(javaConnectionId, 1, 1, Commands::topic("CAPT"));
    // The recorded command carries id 4. The id is part of the compared bytes, so it is set here
    // to match. The response flag needs no such step, as producerInfo sets it itself.
    info->setNumber(Index::CommandId, 4);
    EXPECT_EQ(body(Marshaller(12, false).encodeFrame(*info)), fromHex(javaProducerInfo));
}

TEST(MessageEncoder, MapMessageAsJavaSendsIt)
{
    PrimitiveMap items;
    items.set("A", PrimitiveValue::string("b"));
    MessageEncoder::Headers h;
    h.producerId = Commands::producerId(javaConnectionId, 1, 1);
    h.destination = Commands::topic("CAPT");
    h.sequence = 1;
    h.persistent = false;
    h.priority = 4;
    // The recorded send time, found as the same hex digits in javaMapMessage. A current time would
    // never match. Expiration and properties are left at their defaults, which have to encode like
    // the recording's.
    h.timestamp = 0x01a2893b4b67;
    StructurePtr message = MessageEncoder::mapMessage(h, items);
    message->setNumber(Index::CommandId, 5);
    EXPECT_EQ(body(Marshaller(12, false).encodeFrame(*message)), fromHex(javaMapMessage));
}

TEST(MessageEncoder, MapMessageRoundTripsInEveryVersion)
{
    PrimitiveMap properties;
    properties.set("origin", PrimitiveValue::string("pharolux"));
    // Too large for 32 bits, so a Long cut down to an Int would not come back equal.
    properties.set("term", PrimitiveValue::integer(PrimitiveValue::Type::Long, 1234567890123LL));
    properties.set("leader", PrimitiveValue::boolean(true));
    PrimitiveMap items;
    // Holds a two-byte and a three-byte UTF-8 character, so that lengths counted in characters
    // instead of bytes would break the trip.
    items.set("instance", PrimitiveValue::string("h\xc3\xa9 \xe2\x82\xac"));
    items.set("count", PrimitiveValue::integer(PrimitiveValue::Type::Int, -5));
    items.set("load", PrimitiveValue::floating(PrimitiveValue::Type::Double, 0.25));
    // The explicit length is needed: the first byte is zero, and without it the string would end
    // up empty.
    items.set("raw", PrimitiveValue::byteArray(std::string("\x00\x01\xff", 3)));

    for (int version = 1; version <= Marshaller::highestVersion; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const Marshaller marshaller(version, false);
        StructurePtr sent = MessageEncoder::mapMessage(headers(&properties), items);
        StructurePtr back = roundTrip(marshaller, *sent);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->type, Type::MapMessage);

        // The raw pointer stays valid because back holds the object. The ASSERT that follows stops
        // the test before a null one is dereferenced.
        const DataStructure* producer = back->object(MessageIndex::ProducerId).get();
        ASSERT_TRUE(producer);
        EXPECT_EQ(producer->data(ProducerIdIndex::ConnectionId), "ID:host-1-2-3:4");
        EXPECT_EQ(producer->number(ProducerIdIndex::SessionId), 7);
        EXPECT_EQ(producer->number(ProducerIdIndex::Value), 9);
        const DataStructure* destination = back->object(MessageIndex::Destination).get();
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->type, Type::Queue);
        EXPECT_EQ(destination->data(DestinationIndex::PhysicalName), "pharolux.leadership");
        // The text joins connection id, session, producer value and sequence with colons: 7, 9 and
        // 42 after the connection id.
        EXPECT_EQ(MessageDecoder::messageIdText(back->object(MessageIndex::MessageId).get()), "ID:host-1-2-3:4:7:9:42");
        EXPECT_EQ(back->number(MessageIndex::Compressed), 0);

        const DecodedMessage decoded = MessageDecoder::decode(*back, MessageLimits());
        EXPECT_EQ(decoded.kind, DecodedMessage::Kind::Map);
        EXPECT_FALSE(decoded.persistent);
        EXPECT_EQ(decoded.priority, 6);
        EXPECT_EQ(decoded.timestamp, 1797598693589);
        EXPECT_EQ(decoded.expiration, 1797598693589 + 3000);
        EXPECT_EQ(decoded.properties.get("origin", "").toString("origin"), "pharolux");
        EXPECT_EQ(decoded.properties.get("term", "").toLong("term"), 1234567890123LL);
        EXPECT_TRUE(decoded.properties.get("leader", "").toBoolean("leader"));
        // Looking up the four names would not notice an extra item, the size does.
        EXPECT_EQ(decoded.map.size(), 4u);
        EXPECT_EQ(decoded.map.get("instance", "").toString("instance"), "h\xc3\xa9 \xe2\x82\xac");
        EXPECT_EQ(decoded.map.get("count", "").toInt("count"), -5);
        EXPECT_EQ(decoded.map.get("load", "").toDouble("load"), 0.25);
        // The outer parentheses keep the macro from taking the commas in the braces as separators
        // between its own arguments. The byte 0xff has to come back as 255, not as -1.
        EXPECT_EQ(decoded.map.get("raw", "").toBytes("raw"), (std::vector<unsigned char>{0, 1, 255}));
    }
}

TEST(MessageEncoder, TextMessageRoundTripsInEveryVersion)
{
    // The length of 19 keeps the zero byte inside the text: 11 plain characters, 2 bytes for the
    // accented one, the zero, a space and 4 bytes for the last character. Java's modified UTF-8
    // writes both the zero and the four-byte character differently from standard UTF-8, so the
    // trip has to restore them.
    const std::string text = std::string("leader is h\xc3\xa9\0 \xf0\x9f\x98\x80", 19);
    for (int version = 1; version <= Marshaller::highestVersion; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        MessageEncoder::Headers h = headers(nullptr);
        // Persistent and without expiration, the opposite of what headers() sets, so that between
        // them the two round trips cover both cases.
        h.persistent = true;
        h.expiration = 0;
        h.destination = Commands::topic("pharolux.status");
        StructurePtr back = roundTrip(Marshaller(version, false), *MessageEncoder::textMessage(h, text));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->type, Type::TextMessage);
        EXPECT_EQ(back->object(MessageIndex::Destination)->type, Type::Topic);
        // No properties: the field stays null, as Java sends it.
        EXPECT_FALSE(back->at(MessageIndex::MarshalledProperties).present);
        const DecodedMessage decoded = MessageDecoder::decode(*back, MessageLimits());
        EXPECT_EQ(decoded.kind, DecodedMessage::Kind::Text);
        EXPECT_EQ(decoded.content, text);
        EXPECT_TRUE(decoded.persistent);
        EXPECT_EQ(decoded.expiration, 0);
        EXPECT_TRUE(decoded.properties.empty());
    }
}

// An empty map leaves the content field absent instead of sending an item count of zero, and the
// decoder has to read the absent field as an empty map.
TEST(MessageEncoder, AMapWithoutItemsTravelsWithoutABody)
{
    StructurePtr back = roundTrip(Marshaller(12, false), *MessageEncoder::mapMessage(headers(nullptr), PrimitiveMap()));
    EXPECT_FALSE(back->at(MessageIndex::Content).present);
    EXPECT_TRUE(MessageDecoder::decode(*back, MessageLimits()).map.empty());
}

TEST(MessageEncoder, ProducerInfoAndItsRemovalRoundTrip)
{
    for (int version : {1, 5, 12}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const Marshaller marshaller(version, false);
        StructurePtr info = roundTrip(marshaller, *Commands::producerInfo("ID:c:1", 2, 3, Commands::queue("q")));
        ASSERT_EQ(info->type, Type::ProducerInfo);
        // producerInfo asks for a response on its own; nothing in this test sets the flag.
        EXPECT_EQ(info->number(Index::ResponseRequired), 1);
        const DataStructure* id = info->object(ProducerInfoIndex::ProducerId).get();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->number(ProducerIdIndex::SessionId), 2);
        EXPECT_EQ(id->number(ProducerIdIndex::Value), 3);
        EXPECT_EQ(info->object(ProducerInfoIndex::Destination)->type, Type::Queue);

        StructurePtr removal
            = roundTrip(marshaller, *Commands::removeInfo(Commands::producerId("ID:c:1", 2, 3), -1));
        ASSERT_EQ(removal->type, Type::RemoveInfo);
        // The object id field takes ids of different types, so the type has to survive the trip
        // along with the value: it tells what is being removed.
        EXPECT_EQ(removal->object(RemoveInfoIndex::ObjectId)->type, Type::ProducerId);
        EXPECT_EQ(removal->object(RemoveInfoIndex::ObjectId)->number(ProducerIdIndex::Value), 3);
    }
}

TEST(MessageEncoder, ConsumerInfoCarriesTheExclusiveFlagAndThePriority)
{
    StructurePtr info = roundTrip(Marshaller(12, false),
                                  *Commands::consumerInfo("ID:c:1", 1, 2, Commands::queue("lead"), "c", 1,
                                                          std::string(), true, 5));
    EXPECT_EQ(info->object(ConsumerInfoIndex::Destination)->type, Type::Queue);
    EXPECT_EQ(info->number(ConsumerInfoIndex::PrefetchSize), 1);
    // Flags are kept as numbers in a structure, so the true passed above reads back as 1.
    EXPECT_EQ(info->number(ConsumerInfoIndex::Exclusive), 1);
    EXPECT_EQ(info->number(ConsumerInfoIndex::Priority), 5);
}
