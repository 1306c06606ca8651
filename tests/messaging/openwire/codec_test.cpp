// Decoding and encoding of OpenWire frames, checked against frames captured
// from the real broker, and the pieces below them.

#include "bytereader.h"
#include "bytewriter.h"
#include "commands.h"
#include "conversionerror.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "protocolerror.h"
#include "testvectors.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace openwire;

using TestVectors::fromHex;

namespace {

// The loop variable is unsigned on purpose: where char is signed, a byte such as 0xfe would be
// negative and index outside the digits. As 254 it gives 15 and 14, hence "fe".
std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes the bytes as they are, with no conversion to modified UTF-8, so it suits text whose wire
// form is the same, such as ASCII without a zero character.
std::string ascii(const std::string& text)
{
    return toHex(text);
}

// A string field: not-null, length, bytes.
std::string stringField(const std::string& text)
{
    // Room for four hex digits and the terminator, so the text must stay below 65536 bytes.
    // "ALARM" becomes 01, 0005 and 414c41524d.
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", text.size());
    return "01" + std::string(length) + ascii(text);
}

// The frame body without its size prefix.
StructurePtr decode(const Marshaller& marshaller, const std::string& frame)
{
    // The first four bytes are the size, which is not compared with the buffer here. The frame
    // must have at least those four, or the subtraction wraps round to a huge length.
    return marshaller.decodeFrame(frame.data() + 4, frame.size() - 4);
}

const Marshaller v12(12, false);

} // namespace

TEST(OpenWireCodec, BrokerWireFormatInfo)
{
    const std::string frame = fromHex(TestVectors::brokerWireFormatInfo);
    // Read with a version 1 marshaller although the frame announces version 12. The two sides
    // learn each other's version from this structure, so its layout must not depend on it.
    StructurePtr info = decode(Marshaller(1, false), frame);
    ASSERT_EQ(info->type, Type::WireFormatInfo);
    EXPECT_EQ(info->data(WireFormatIndex::Magic), "ActiveMQ");
    EXPECT_EQ(info->number(WireFormatIndex::Version), 12);
    // The options travel as one block of bytes within the frame, which the marshaller hands over
    // unread. Turning them into a map is a second step.
    const PrimitiveMap options = PrimitiveMap::decode(info->data(WireFormatIndex::Properties));
    EXPECT_EQ(options.size(), 13u);
    EXPECT_EQ(options.find("MaxInactivityDuration")->type(), PrimitiveValue::Type::Long);
    EXPECT_EQ(options.find("MaxInactivityDuration")->toLong("x"), 30000);
    // The key is spelled as the broker sends it, without the third i of "Initial". Correcting it
    // here would make the lookup fail.
    EXPECT_EQ(options.find("MaxInactivityDurationInitalDelay")->toLong("x"), 10000);
    EXPECT_TRUE(options.find("StackTraceEnabled")->toBoolean("x"));
    EXPECT_EQ(options.find("CacheSize")->toInt("x"), 1024);
    EXPECT_EQ(options.find("ProviderVersion")->toString("x"), "5.17.2");
}

TEST(OpenWireCodec, ClientWireFormatInfoRoundTrip)
{
    PrimitiveMap options;
    options.set("CacheEnabled", PrimitiveValue::boolean(false));
    options.set("MaxInactivityDuration", PrimitiveValue::integer(PrimitiveValue::Type::Long, 30000));
    // The sizes in the expected head can be checked by hand. The map takes 4 bytes for the count,
    // 2 + 12 + 2 for CacheEnabled and 2 + 21 + 9 for the duration, 52 = 0x34 together. With type,
    // magic, version, flag and length, 1 + 8 + 4 + 1 + 4, the frame body has 70 = 0x46.
    const std::string frame = v12.encodeFrame(*Commands::wireFormatInfo(12, options));
    // size, type, magic, version, properties present with their length
    EXPECT_EQ(toHex(frame.substr(0, 22)), "00000046" "01" "4163746976654d51" "0000000c" "01" "00000034");
    StructurePtr info = decode(v12, frame);
    const PrimitiveMap back = PrimitiveMap::decode(info->data(WireFormatIndex::Properties));
    EXPECT_FALSE(back.find("CacheEnabled")->toBoolean("x"));
    EXPECT_EQ(back.find("MaxInactivityDuration")->type(), PrimitiveValue::Type::Long);
}

TEST(OpenWireCodec, MapMessageDispatch)
{
    StructurePtr dispatch = decode(v12, fromHex(TestVectors::mapDispatch));
    ASSERT_EQ(dispatch->type, Type::MessageDispatch);
    const StructurePtr& consumerId = dispatch->object(DispatchIndex::ConsumerId);
    // A nested structure may be absent, which gives a null pointer, so it is checked before it is
    // used.
    ASSERT_TRUE(consumerId);
    EXPECT_EQ(consumerId->data(ConsumerIdIndex::ConnectionId), "ID:pharolux-1");
    EXPECT_EQ(consumerId->number(ConsumerIdIndex::Value), 1);
    const StructurePtr& message = dispatch->object(DispatchIndex::Message);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->type, Type::MapMessage);
    EXPECT_EQ(message->object(MessageIndex::MessageId)->number(MessageIdIndex::BrokerSequenceId), 365);
    EXPECT_EQ(message->number(MessageIndex::BrokerOutTime), 1797471439086);

    // The marshaller stops at the message with its content still in bytes; this step turns the
    // content into a map and picks out the fields a receiver needs.
    const DecodedMessage decoded = MessageDecoder::decode(*message, MessageLimits());
    ASSERT_EQ(decoded.kind, DecodedMessage::Kind::Map);
    const PrimitiveMap& map = decoded.map;
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.get("TEXT", "no").toString("TEXT"), "STATE");
    EXPECT_EQ(map.get("NAME", "no").toString("NAME"), "epics://pv:one");
    EXPECT_EQ(map.get("SEVERITY", "no").toString("SEVERITY"), "MAJOR");
    EXPECT_EQ(map.get("STATUS", "no").toString("STATUS"), "HIHI_ALARM");
    // The two ways to look up a missing key differ: find returns a null pointer, get throws.
    EXPECT_EQ(map.find("OTHER"), nullptr);
    EXPECT_THROW(map.get("OTHER", "no"), ConversionError);
    // The text is the producer's connection id followed by three numbers, each 1 in this capture.
    // The broker's sequence number, 365, is not part of it.
    EXPECT_EQ(MessageDecoder::messageIdText(decoded.messageId.get()), "css-43675-1797471438882-1:1:1:1:1");
    EXPECT_EQ(decoded.timestamp, 1797471439081);
    ASSERT_TRUE(decoded.destination);
    EXPECT_EQ(decoded.destination->type, Type::Topic);
    EXPECT_EQ(decoded.destination->data(DestinationIndex::PhysicalName), "ALARM");
}

// The same lookups work as for the uncompressed message, because the decoder inflates the content
// itself. In the last check the first limit, 1 << 20 = 1048576, is ample, so the refusal comes
// from the second one, 40.
TEST(OpenWireCodec, CompressedMapMessageDispatch)
{
    StructurePtr dispatch = decode(v12, fromHex(TestVectors::compressedMapDispatch));
    const StructurePtr& message = dispatch->object(DispatchIndex::Message);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->number(MessageIndex::Compressed), 1);
    const DecodedMessage decoded = MessageDecoder::decode(*message, MessageLimits());
    ASSERT_EQ(decoded.kind, DecodedMessage::Kind::Map);
    EXPECT_EQ(decoded.map.get("NAME", "no").toString("NAME"), "epics://pv:one");
    EXPECT_EQ(decoded.map.get("STATUS", "no").toString("STATUS"), "HIHI_ALARM");
    // A limit below the inflated size (80 bytes) is refused, not obeyed partly.
    EXPECT_THROW(MessageDecoder::decode(*message, MessageLimits{1 << 20, 40}), ProtocolError);
}

TEST(OpenWireCodec, AcknowledgementOfTheCapturedDispatch)
{
    StructurePtr dispatch = decode(v12, fromHex(TestVectors::mapDispatch));
    const StructurePtr& message = dispatch->object(DispatchIndex::Message);
    // The first and the last message id are the same and the count is 1, so this acknowledges a
    // single message. The ids are the structures decoded from the dispatch, handed on unchanged.
    StructurePtr ack = Commands::messageAck(dispatch->object(DispatchIndex::Destination),
                                            dispatch->object(DispatchIndex::ConsumerId),
                                            message->object(MessageIndex::MessageId),
                                            message->object(MessageIndex::MessageId), 1);
    // The builder leaves the command id to the caller. The frame holds it right after the type, so
    // it has to be set before encoding.
    ack->setNumber(Index::CommandId, 4);
    // A nested structure is written as 01 for present, its type byte and then its fields, while an
    // absent one is a single 00. The last number of the message id, 0x16d, is the 365 seen in the
    // dispatch.
    const std::string producer = "017b" + stringField("css-43675-1797471438882-1:1") + "0000000000000001" "0000000000000001";
    const std::string messageId = "016e" "00" + producer + "0000000000000001" "000000000000016d";
    // The size 0xbf = 191 adds up as 6 for the header, 10 for the topic, 1, 34 for the consumer
    // id, 1, twice 67 for the message ids, and 5 for the count and the closing 00.
    const std::string expected = "000000bf" "16" "00000004" "00" "0165" + stringField("ALARM") + "00" "017a"
        + stringField("ID:pharolux-1") + "0000000000000001" "0000000000000001" "02" + messageId + messageId
        + "00000001" "00";
    EXPECT_EQ(toHex(v12.encodeFrame(*ack)), expected);
}

TEST(OpenWireCodec, CommandsAsTheBrokerAcceptedThem)
{
    // The order of the arguments is not the order on the wire: the user name comes before the
    // password here, but the frame holds "secret" before "alarm". Swapping them would still give a
    // well-formed frame, which is why the bytes are compared.
    StructurePtr connectionInfo = Commands::connectionInfo("ID:pharolux-1", "pharolux", "alarm", "secret", false);
    connectionInfo->setNumber(Index::CommandId, 1);
    // As captured, except ClientMaster, which we send true like Java does.
    EXPECT_EQ(toHex(v12.encodeFrame(*connectionInfo)),
              "0000003b" "03" "00000001" "01" "0178" + stringField("ID:pharolux-1") + stringField("pharolux")
                  + stringField("secret") + stringField("alarm") + "00" "00" "00" "01" "00" "00" "00");

    StructurePtr sessionInfo = Commands::sessionInfo("ID:pharolux-1", 1);
    sessionInfo->setNumber(Index::CommandId, 2);
    EXPECT_EQ(toHex(v12.encodeFrame(*sessionInfo)),
              "00000020" "04" "00000002" "01" "0179" + stringField("ID:pharolux-1") + "0000000000000001");

    StructurePtr consumerInfo = Commands::consumerInfo("ID:pharolux-1", 1, 1, "ALARM", "", 1000);
    consumerInfo->setNumber(Index::CommandId, 3);
    // The 1000 shows up as 000003e8 behind the topic. The string of zeros counts hex digits, so 26
    // of them stand for 13 bytes.
    EXPECT_EQ(toHex(v12.encodeFrame(*consumerInfo)),
              "00000049" "05" "00000003" "01" "017a" + stringField("ID:pharolux-1")
                  + "0000000000000001" "0000000000000001" "00" "0165" + stringField("ALARM") + "000003e8" "00000000"
                  + "01" + std::string(26, '0'));

    // The -1 fills all 64 bits on the wire, hence sixteen times f.
    StructurePtr removeInfo = Commands::removeInfo(Commands::connectionId("ID:pharolux-1"), -1);
    removeInfo->setNumber(Index::CommandId, 8);
    // Set by hand here, and seen as the 01 after the command id. The three commands above carry
    // that flag without help from the test, and the shutdown below goes out with 00.
    removeInfo->setNumber(Index::ResponseRequired, 1);
    EXPECT_EQ(toHex(v12.encodeFrame(*removeInfo)),
              "00000020" "0c" "00000008" "01" "0178" + stringField("ID:pharolux-1") + "ffffffffffffffff");

    StructurePtr shutdownInfo = Commands::shutdownInfo();
    shutdownInfo->setNumber(Index::CommandId, 9);
    // Nothing but the header: one byte of type, four of command id and one flag make the size 6.
    EXPECT_EQ(toHex(v12.encodeFrame(*shutdownInfo)), "00000006" "0b" "00000009" "00");
}

TEST(OpenWireCodec, ShortFramesFromTheBroker)
{
    // Ten bytes follow the size: type 1e, a command id of 0, the flag, and the number of the
    // command being answered, 1.
    StructurePtr response = decode(v12, fromHex("0000000a1e000000000000000001"));
    ASSERT_EQ(response->type, Type::Response);
    EXPECT_EQ(response->number(ResponseIndex::CorrelationId), 1);

    // An exception response starts with the same correlation id as a plain one, so ResponseIndex
    // serves both. The exception follows as a present flag, the class name and the message.
    const std::string refusal = "00000055" "1f" "00000000" "00" "00000001" "01" + stringField("java.lang.SecurityException")
        + stringField("User name [alarm] or password is invalid.");
    StructurePtr exception = decode(v12, fromHex(refusal));
    ASSERT_EQ(exception->type, Type::ExceptionResponse);
    // The exception is not a nested structure with a type byte, so it has a place of its own in
    // the field. describe() joins class and message with a colon.
    ASSERT_TRUE(exception->at(ResponseIndex::Exception).throwable);
    EXPECT_EQ(exception->at(ResponseIndex::Exception).throwable->describe(),
              "java.lang.SecurityException: User name [alarm] or password is invalid.");

    const std::string brokerInfo = "00000057" "02" "00000000" "00" "017c" + stringField("ID:vm-38387-1797470407954-0:1")
        + stringField("tcp://127.0.0.1:61618") + "00" + stringField("test") + "00" "00" "00" "00" "00"
        + "0000000000000000" "00" "00";
    StructurePtr info = decode(v12, fromHex(brokerInfo));
    ASSERT_EQ(info->type, Type::BrokerInfo);
    EXPECT_EQ(info->data(BrokerInfoIndex::BrokerName), "test");

    // A type byte of 0 is valid and yields a null pointer instead of an error, so whoever decodes
    // must check the result before using it.
    EXPECT_EQ(decode(v12, fromHex("0000000100")), nullptr); // the null command
}

// The captured dispatch, re-encoded at every version and decoded again: the
// version-dependent fields (Droppable, Cluster, broker times, TextView,
// JMSXGroupFirstForConsumer) come and go without disturbing the rest.
TEST(OpenWireCodec, EveryVersionRoundTrips)
{
    // Decoded at version 12, so the original holds the fields of the lower versions too, and
    // encoding for those has to drop fields but not invent them.
    StructurePtr original = decode(v12, fromHex(TestVectors::mapDispatch));
    std::size_t previousSize = 0;
    for (int version = 1; version <= 12; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const Marshaller marshaller(version, false);
        const std::string frame = marshaller.encodeFrame(*original);
        // Going up a version adds fields or leaves the frame as it is. A smaller frame would mean
        // that a field got lost on the way.
        EXPECT_GE(frame.size(), previousSize);
        previousSize = frame.size();
        // Read back at the version it was written with, since the frame does not say which fields
        // it contains.
        StructurePtr back = decode(marshaller, frame);
        const DecodedMessage decoded = MessageDecoder::decode(*back->object(DispatchIndex::Message), MessageLimits());
        ASSERT_EQ(decoded.kind, DecodedMessage::Kind::Map);
        EXPECT_EQ(decoded.map.get("NAME", "no").toString("NAME"), "epics://pv:one");
        // Comparing the second encoding byte for byte also covers the fields that the map lookup
        // above does not touch.
        EXPECT_EQ(marshaller.encodeFrame(*back), frame);
    }
    // After the loop this is the size at version 12, which must match the captured frame.
    EXPECT_EQ(previousSize, fromHex(TestVectors::mapDispatch).size());
}

// Frames that do not fit end the connection with a clear error; none of them
// may crash or read outside the buffer (the fuzz target goes further).
TEST(OpenWireCodec, BrokenFramesAreRefused)
{
    const std::string good = fromHex(TestVectors::mapDispatch);
    // The frame is a std::string and not a C string, because it contains zero bytes.
    struct Case
    {
        const char* name;
        std::string frame;
        const char* reason;
    };
    // Offset 4 is the first byte after the size, the command's type.
    std::string unknownType = good;
    unknownType[4] = 99;
    // Counted from the start: 4 bytes of size, 1 of type, 4 of command id, 1 flag and 1 saying
    // that the consumer id is present, which puts its type at offset 11.
    std::string unknownNested = good;
    unknownNested[11] = 99; // the consumer id's type
    // The explicit length matters, as "\x00" alone would be taken for an empty string. The size
    // prefix stays as it was; the decoder goes by the length of the buffer it gets.
    std::string longer = good + std::string("\x00", 1);
    std::string unknownMapValue = good;
    unknownMapValue[232] = 0x0e; // the STATUS value's type code
    // With ff as its top byte the 32-bit length is negative when read as signed. It must be
    // refused before it serves as a size.
    std::string negativeLength = good;
    negativeLength[216] = '\xff'; // the content length

    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 1), "truncated"},
        {"bytes left over", longer, "left over"},
        {"unknown command type", unknownType, "unknown data structure type 99"},
        {"unknown nested type", unknownNested, "unknown data structure type 99"},
        {"negative content length", negativeLength, "negative byte array length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(v12, c.frame);
            ADD_FAILURE() << "accepted";
        } catch (ProtocolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    // The marshaller accepts this frame, since the damage lies within the content, which it does
    // not look into. Only the message decoder meets the type 0x0e = 14 and refuses it.
    StructurePtr dispatch = decode(v12, unknownMapValue);
    try {
        MessageDecoder::decode(*dispatch->object(DispatchIndex::Message), MessageLimits());
        ADD_FAILURE() << "accepted";
    } catch (ProtocolError& error) {
        EXPECT_NE(std::string(error.what()).find("unknown map value type 14"), std::string::npos) << error.what();
    }
    // A type that a lower version does not know yet is unknown there.
    EXPECT_THROW(Marshaller(2, false).decodeFrame("\x13\0\0\0\0\0\0", 7), ProtocolError);
}

// Java writes a zero character as c0 80 and characters beyond 16 bits as two surrogates of three
// bytes each. The result has to be valid UTF-8 even when the input is not.
TEST(ModifiedUtf8, BecomesValidUtf8)
{
    struct Case
    {
        const char* name;
        std::string wire;
        std::string utf8;
    };
    // The pair eda0bd edb880 holds D83D and DE00, which combine to 0x10000 + 0x3d * 0x400 + 0x200
    // = 0x1f600. What cannot be read becomes the replacement character ef bf bd: once for a lone
    // surrogate or an overlong form, but once per byte for the cut sequence. Literals are split
    // before "A" and "B" because a hex escape would swallow those letters.
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"two-byte zero and euro", fromHex("68c3a9c080e282ac"), std::string("h\xc3\xa9\0\xe2\x82\xac", 7)},
        {"surrogate pair", fromHex("eda0bdedb880"), "\xf0\x9f\x98\x80"},
        {"lone high surrogate", fromHex("eda0bd41"), "\xef\xbf\xbd" "A"},
        {"lone low surrogate", fromHex("edb880"), "\xef\xbf\xbd"},
        {"invalid byte", fromHex("41ff42"), "A\xef\xbf\xbd" "B"},
        {"cut sequence", fromHex("41e282"), "A\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong slash", fromHex("c0af"), "\xef\xbf\xbd"},
        {"plain four-byte utf-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModifiedUtf8::toUtf8(c.wire), c.utf8);
    }
    // The length is given since the text has a zero in the middle: 1 + 2 + 1 + 3 + 4 = 11 bytes.
    // Going out, the zero becomes two bytes and the last character a surrogate pair of six, so the
    // plain four-byte form is read but not written.
    const std::string text("h\xc3\xa9\0\xe2\x82\xac\xf0\x9f\x98\x80", 11);
    EXPECT_EQ(toHex(ModifiedUtf8::fromUtf8(text)), "68c3a9c080e282aceda0bdedb880");
    EXPECT_EQ(ModifiedUtf8::toUtf8(ModifiedUtf8::fromUtf8(text)), text);
}

// Every value type as Java wrote it, and the JMS conversions between them.
TEST(PrimitiveMapCodec, ValueTypesAndConversions)
{
    // The count comes first, 0x0a = 10. An item is a two-byte key length, the key, a type byte and
    // the value, big-endian and signed: fed4 is 65236 - 65536 = -300.
    const PrimitiveMap map = PrimitiveMap::decode(fromHex("0000000a"
                                                          "0001620101"                 // b: boolean true
                                                          "00017902fe"                 // y: byte -2
                                                          "00016303005a"               // c: char 'Z'
                                                          "00017304fed4"               // s: short -300
                                                          "00016905075bcd15"           // i: int 123456789
                                                          "00016c06fffffffffffffffb"   // l: long -5
                                                          "000166083fc00000"           // f: float 1.5
                                                          "00016407c002000000000000"   // d: double -2.25
                                                          "00016e00"                   // n: null
                                                          "0001740d0000000568c3a9c080" // t: long-form "hé\0"
                                                          ));
    EXPECT_TRUE(map.find("b")->toBoolean("b"));
    EXPECT_EQ(map.find("b")->toString("b"), "true");
    EXPECT_EQ(map.find("y")->toByte("y"), -2);
    // Widening is allowed: a byte can be read as a long, and below a short as an int and a float
    // as a double.
    EXPECT_EQ(map.find("y")->toLong("y"), -2);
    EXPECT_EQ(map.find("c")->toChar("c"), u'Z');
    EXPECT_EQ(map.find("c")->toString("c"), "Z");
    EXPECT_EQ(map.find("s")->toInt("s"), -300);
    EXPECT_EQ(map.find("i")->toString("i"), "123456789");
    EXPECT_EQ(map.find("l")->toLong("l"), -5);
    // Values such as 1.5 and -2.25 are exact in binary, so comparing them with EXPECT_EQ is sound.
    EXPECT_EQ(map.find("f")->toDouble("f"), 1.5);
    EXPECT_EQ(map.find("f")->toString("f"), "1.5");
    EXPECT_EQ(map.find("d")->toDouble("d"), -2.25);
    // A null value is an item that is present, unlike a missing key, and reads as an empty string.
    EXPECT_EQ(map.find("n")->toString("n"), "");
    EXPECT_EQ(map.find("t")->toString("t"), std::string("h\xc3\xa9\0", 4));

    // Conversions JMS does not allow.
    EXPECT_THROW(map.find("i")->toShort("i"), ConversionError);
    // The type decides, not the value: -5 would fit an int, but a long is not narrowed.
    EXPECT_THROW(map.find("l")->toInt("l"), ConversionError);
    EXPECT_THROW(map.find("b")->toInt("b"), ConversionError);
    EXPECT_THROW(map.find("d")->toFloat("d"), ConversionError);
    EXPECT_THROW(map.find("t")->toInt("t"), ConversionError); // text that is no number

    // Nested map and list, as captured.
    const PrimitiveMap nested = PrimitiveMap::decode(fromHex("00000002" "00016d0b0000000100016b09000176"
                                                             "00016c0c00000002050000000709000173"));
    // map() and list() give a pointer, checked before the lines that follow it use it.
    ASSERT_NE(nested.find("m")->map(), nullptr);
    EXPECT_EQ(nested.find("m")->map()->find("k")->toString("k"), "v");
    ASSERT_NE(nested.find("l")->list(), nullptr);
    // List items have no keys, just a type byte and a value. The first is the int 7, so the string
    // is at index 1.
    EXPECT_EQ(nested.find("l")->list()->at(1).toString("s"), "s");

    EXPECT_THROW(PrimitiveMap::decode(fromHex("00000001000161" "0e")), ProtocolError);
    // A count of 2147483647 with nothing behind it must end as a ProtocolError, not as an attempt
    // to make room for that many items.
    EXPECT_THROW(PrimitiveMap::decode(fromHex("7fffffff")), ProtocolError);
    // A count of -1 is read as an empty map and not as an error.
    EXPECT_TRUE(PrimitiveMap::decode(fromHex("ffffffff")).empty());
}

TEST(PrimitiveMapCodec, ItemsInAnyOrderAndAKeyThatComesTwice)
{
    // Java's map messages send their items in hash order; a key sent twice
    // keeps the value that came last. Few items and many take different roads.
    for (int count : {3, 40}) {
        SCOPED_TRACE(count);
        ByteWriter writer;
        // One more than the number of different keys, because the first key is sent a second time.
        writer.writeInt32(count + 1);
        PrimitiveMap expected;
        // The last digit of n leads the key, so for 40 items the keys jump about: k939, k838, down
        // to k030, then k929. With 3 items they simply fall: k22, k11, k00.
        for (int n = count - 1; n >= 0; --n) {
            const std::string key = "k" + std::to_string(n % 10) + std::to_string(n);
            writer.writeUint16(static_cast<std::uint16_t>(key.size()));
            writer.writeRaw(key);
            // Writes the type byte and the value; the length and the bytes of the key are up to
            // the caller, as above.
            PrimitiveValue::integer(PrimitiveValue::Type::Int, n).encode(writer);
            expected.set(key, PrimitiveValue::integer(PrimitiveValue::Type::Int, n));
        }
        // The first key once more, with another value.
        const std::string twice = "k" + std::to_string((count - 1) % 10) + std::to_string(count - 1);
        writer.writeUint16(static_cast<std::uint16_t>(twice.size()));
        writer.writeRaw(twice);
        PrimitiveValue::integer(PrimitiveValue::Type::Int, -1).encode(writer);
        // Setting a key again replaces its value, which is what decoding the repeated item must
        // lead to as well.
        expected.set(twice, PrimitiveValue::integer(PrimitiveValue::Type::Int, -1));

        const PrimitiveMap map = PrimitiveMap::decode(writer.take());
        // The repeated key counts once, although count + 1 items were sent.
        EXPECT_EQ(map.size(), static_cast<std::size_t>(count));
        const std::vector<std::string> keys = map.keys();
        // Keys come out sorted whatever order they arrived in.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(map.find(twice)->toInt(twice), -1);
        EXPECT_EQ(map.find("k00")->toInt("k00"), 0);
        // The start of existing keys such as k00, but not a key itself: a lookup has to match the
        // whole key.
        EXPECT_EQ(map.find("k0"), nullptr);
        // Encoded again, it is the map built item by item.
        EXPECT_EQ(map.encode(), expected.encode());
    }
}
