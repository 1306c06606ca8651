// The dispatch decoder against the generic path (the whole frame into
// structures, then MessageDecoder): for the captured dispatches in every
// version, for variants of their shape, and for garbled and random frames,
// with one decoder kept over all of them so that its reused ids are checked
// too. Where the decoder takes a frame, the client must get the same as from
// the generic path; where the generic path refuses the frame, it must not
// take it.

#include "bytewriter.h"
#include "datastructure.h"
#include "dispatchdecoder.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "protocolerror.h"
#include "testvectors.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace openwire;
using TestVectors::deflated;

namespace {

// What the client gets from the generic path, as in its reader.
struct Generic
{
    bool frameDecodes = false;
    bool carriesMessage = false; // of types 23 to 28, with a consumer id
    // Filled in only when carriesMessage is true. A body that MessageDecoder refuses still leaves
    // the ids and the destination here, with the reason in refusal.
    DispatchContent content;
};

// Takes the frame without its size prefix. It has two separate ways to fail: a frame that does not
// decode gives back an empty result, while a message that is refused later still counts as
// carried.
Generic decodeGeneric(const Marshaller& wire, const std::string& frame, const MessageLimits& limits)
{
    Generic result;
    StructurePtr command;
    try {
        command = wire.decodeFrame(frame.data(), frame.size());
    } catch (ProtocolError&) {
        return result;
    }
    result.frameDecodes = true;
    if (!command || command->type != Type::MessageDispatch)
        return result;
    const StructurePtr& message = command->object(DispatchIndex::Message);
    const StructurePtr& consumerId = command->object(DispatchIndex::ConsumerId);
    // The range check relies on the message types having consecutive codes. The consumer id is
    // checked by type as well as for null, since a frame can decode with some other structure in
    // that place.
    if (!message || message->type < Type::Message || message->type > Type::BlobMessage || !consumerId
        || consumerId->type != Type::ConsumerId)
        return result;
    result.carriesMessage = true;
    result.content.consumerId = consumerId;
    result.content.destination = command->object(DispatchIndex::Destination);
    // A dispatch may leave its own destination out, and then the one inside the message stands in
    // for it. The shape "no dispatch destination" goes this way.
    if (!result.content.destination)
        result.content.destination = message->object(MessageIndex::Destination);
    result.content.messageId = message->object(MessageIndex::MessageId);
    // The ids are set before this step, so a refusal here does not lose them and expectSame can
    // still compare them.
    try {
        result.content.message = MessageDecoder::decode(*message, limits);
    } catch (ProtocolError& error) {
        result.content.refusal = error.what();
    }
    return result;
}

// Turns a structure into bytes, so that two of them can be compared in full, nested objects
// included, without sharing pointers. The type goes in front, which keeps a queue and a topic of
// the same name apart.
std::string encoded(const Marshaller& wire, const StructurePtr& structure)
{
    if (!structure)
        return "null";
    ByteWriter writer;
    writer.writeUint8(structure->type);
    wire.encodeStructure(writer, *structure);
    return writer.take();
}

void expectSame(const Marshaller& wire, const DispatchContent& generic, const DispatchContent& fast,
                const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(encoded(wire, generic.consumerId), encoded(wire, fast.consumerId));
    EXPECT_EQ(encoded(wire, generic.destination), encoded(wire, fast.destination));
    EXPECT_EQ(encoded(wire, generic.messageId), encoded(wire, fast.messageId));
    EXPECT_EQ(generic.refusal, fast.refusal);
    // After a refusal there is no finished message to compare. If just one side refused, the check
    // on refusal above has already failed.
    if (!generic.refusal.empty() || !fast.refusal.empty())
        return;
    const DecodedMessage& a = generic.message;
    const DecodedMessage& b = fast.message;
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.correlationId, b.correlationId);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.persistent, b.persistent);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.expiration, b.expiration);
    EXPECT_EQ(a.redelivered, b.redelivered);
    // The properties, and the map further down, are compared through their encoded bytes, not item
    // by item.
    EXPECT_EQ(a.properties.encode(), b.properties.encode());
    EXPECT_EQ(encoded(wire, a.messageId), encoded(wire, b.messageId));
    EXPECT_EQ(encoded(wire, a.destination), encoded(wire, b.destination));
    EXPECT_EQ(a.map.encode(), b.map.encode());
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a.memory, b.memory);
}

// Decodes the frame (without its size prefix) both ways and compares; true
// when the dispatch decoder took it.
bool compare(DispatchDecoder& decoder, const Marshaller& wire, const std::string& frame, const MessageLimits& limits,
             const std::string& what)
{
    const Generic generic = decodeGeneric(wire, frame, limits);
    // Fresh for each call, so what carries over from one frame to the next is the state inside the
    // decoder and not old values in the result.
    DispatchContent fast;
    const bool taken = decoder.decode(frame.data(), frame.size(), limits, fast);
    // Declining a frame is no failure here. Callers that know whether the frame should be taken
    // check the returned value themselves.
    if (taken) {
        EXPECT_TRUE(generic.carriesMessage) << what << ": taken, but the generic path does not deliver it";
        if (generic.carriesMessage)
            expectSame(wire, generic.content, fast, what);
    }
    return taken;
}

std::string withoutPrefix(const std::string& frame)
{
    // encodeFrame and the captured frames start with a four-byte size, but both decoders want the
    // bytes from the type onwards.
    return frame.substr(4);
}

StructurePtr capturedDispatch(const char* hex)
{
    const std::string frame = TestVectors::fromHex(hex);
    return Marshaller(12, false).decodeFrame(frame.data() + 4, frame.size() - 4);
}

// Copying a DataStructure copies its pointers, so nested objects are copied one by one here.
// Otherwise setting the consumer id to 7 in one variant would change the captured dispatch and the
// other variants too. Structures inside a field's array stay shared with the original, so a
// variant may add to an array but must not alter what is already in it.
StructurePtr copyOf(const StructurePtr& structure)
{
    if (!structure)
        return nullptr;
    auto copy = std::make_shared<DataStructure>(*structure);
    for (Field& field : copy->fields)
        field.object = copyOf(field.object);
    return copy;
}

StructurePtr destination(std::uint8_t type, const std::string& name)
{
    StructurePtr d = DataStructure::create(type);
    d->setString(DestinationIndex::PhysicalName, name);
    return d;
}

// A text body is its length in four bytes and then the text: 3000 characters make a body of 3004
// bytes.
std::string textBody(const std::string& text)
{
    ByteWriter writer;
    writer.writeInt32(static_cast<std::int32_t>(text.size()));
    writer.writeRaw(text);
    return writer.take();
}

// Shapes of dispatches: the captured ones and variants of them, each with
// whether the dispatch decoder is meant to take it.
struct Shape
{
    std::string name;
    StructurePtr dispatch;
    // Holds for every version and every set of limits. A dispatch whose body gets refused still
    // counts as taken, as the garbled bodies below show.
    bool taken;
};

std::vector<Shape> shapes()
{
    std::vector<Shape> all;
    const StructurePtr map = capturedDispatch(TestVectors::mapDispatch);
    const StructurePtr compressed = capturedDispatch(TestVectors::compressedMapDispatch);
    all.push_back({"captured map", map, true});
    all.push_back({"captured compressed map", compressed, true});
    auto variant = [&](const std::string& name, const StructurePtr& base, bool taken, auto change) {
        StructurePtr dispatch = copyOf(base);
        // The message is looked up before the change runs, so the base must have one. A change
        // that removes the message must not use its second argument afterwards.
        change(*dispatch, *dispatch->object(DispatchIndex::Message));
        all.push_back({name, dispatch, taken});
    };
    namespace M = MessageIndex;
    variant("other consumer, queue", map, true, [](DataStructure& d, DataStructure&) {
        // The captured consumer id is 1. A decoder that reuses its ids must notice the 7 and not
        // hand out the earlier one.
        d.object(DispatchIndex::ConsumerId)->setNumber(ConsumerIdIndex::Value, 7);
        d.setObject(DispatchIndex::Destination, destination(Type::Queue, "Q"));
    });
    variant("no dispatch destination", map, true,
            [](DataStructure& d, DataStructure&) { d.setObject(DispatchIndex::Destination, nullptr); });
    variant("other producer, headers set", map, true, [](DataStructure&, DataStructure& m) {
        m.object(M::MessageId)->object(MessageIdIndex::ProducerId)->setNumber(ProducerIdIndex::Value, 9);
        // The bytes c0 80 are the modified UTF-8 form of a zero character, which strict UTF-8 does
        // not allow. The lone surrogate ed a0 80 in the text shape below is a similar case.
        m.setString(M::CorrelationId, "corr-\xc0\x80-1");
        m.setString(M::Type, "a type of some length");
        m.setString(M::GroupID, "group");
        m.setString(M::UserID, "user");
        m.setNumber(M::Persistent, 1);
        m.setNumber(M::Priority, 9);
        m.setNumber(M::Expiration, 123456789);
        m.setNumber(M::RedeliveryCounter, 2);
        m.setObject(M::ReplyTo, destination(Type::TempTopic, "reply"));
        m.setObject(M::OriginalDestination, destination(Type::Topic, "orig"));
        // The captured map body serves as the properties too, which gives that field real data.
        m.at(M::MarshalledProperties) = m.at(M::Content);
    });
    variant("message id without its text", map, true, [](DataStructure&, DataStructure& m) {
        Field& text = m.object(M::MessageId)->at(MessageIdIndex::TextView);
        text.present = false;
        text.data.clear();
    });
    variant("text", map, true, [](DataStructure&, DataStructure& m) {
        m.type = Type::TextMessage;
        m.setString(M::Content, textBody("an alarm, \xc3\xa9 \xed\xa0\x80"));
    });
    variant("compressed text", map, true, [](DataStructure&, DataStructure& m) {
        m.type = Type::TextMessage;
        // The run of one letter deflates to well under 100 bytes but inflates to 3004. With the
        // small limits it therefore passes the body limit and is refused by the inflated limit of
        // 2000.
        m.setString(M::Content, deflated(textBody(std::string(3000, 'x'))));
        m.setNumber(M::Compressed, 1);
    });
    variant("bytes", map, true, [](DataStructure&, DataStructure& m) {
        m.type = Type::BytesMessage;
        // The length is given because the body starts with a zero byte, where a plain C string
        // would end.
        m.setString(M::Content, std::string("\0\1\2bytes", 8));
    });
    variant("plain without body", map, true, [](DataStructure&, DataStructure& m) {
        m.type = Type::Message;
        m.at(M::Content) = Field();
    });
    variant("map without body", map, true, [](DataStructure&, DataStructure& m) { m.at(M::Content) = Field(); });
    // The first four bytes announce five items, but a single byte follows, so the map ends too
    // early.
    variant("garbled map body", map, true,
            [](DataStructure&, DataStructure& m) { m.setString(M::Content, std::string("\0\0\0\5\0", 5)); });
    // Byte 8 lies behind the two-byte zlib header, so the damage is in the compressed data and the
    // start of the stream still looks right.
    variant("garbled compressed body", compressed, true,
            [](DataStructure&, DataStructure& m) { m.at(M::Content).data[8] ^= 0x55; });
    variant("large body", map, true, [](DataStructure&, DataStructure& m) {
        m.type = Type::BytesMessage;
        m.setString(M::Content, std::string(200000, 'b'));
    });
    // From here on come the shapes that the decoder has to leave to the generic path.
    variant("transaction id", map, false, [](DataStructure&, DataStructure& m) {
        m.setObject(M::TransactionId, DataStructure::create(111));
        m.object(M::TransactionId)->setObject(1, DataStructure::create(Type::ConnectionId));
    });
    variant("broker path", map, false, [](DataStructure&, DataStructure& m) {
        m.at(M::BrokerPath).present = true;
        m.at(M::BrokerPath).array.push_back(nullptr);
    });
    variant("blob", map, false, [](DataStructure&, DataStructure& m) {
        m.type = Type::BlobMessage;
        // Changing the type alone is not enough for a blob: the structure must also have as many
        // fields as its new type.
        m.fields.resize(Marshaller::fieldCount(Type::BlobMessage));
    });
    variant("no message", map, false,
            [](DataStructure& d, DataStructure&) { d.setObject(DispatchIndex::Message, nullptr); });
    return all;
}

// A version that does not know the message's type cannot carry the shape, so the tests skip it
// there. A dispatch without a message is judged as if it held a plain one.
bool encodable(const Marshaller& wire, const Shape& shape)
{
    return Marshaller::isKnownType(shape.dispatch->object(DispatchIndex::Message)
                                       ? shape.dispatch->object(DispatchIndex::Message)->type
                                       : static_cast<std::uint8_t>(Type::Message),
                                   wire.version());
}

// The defaults, and limits small enough that several shapes exceed them, so that the refusals of
// both paths are compared as well as their messages.
std::vector<MessageLimits> limitSets()
{
    MessageLimits small;
    small.maxBodySize = 100;
    small.maxInflatedSize = 2000;
    return {MessageLimits(), small};
}

} // namespace

TEST(DispatchDecoder, SameAsTheGenericPathInEveryVersion)
{
    const std::vector<Shape> all = shapes();
    for (int version = 1; version <= Marshaller::highestVersion; ++version) {
        const Marshaller wire(version, false);
        // One decoder serves all shapes, rounds and limits of a version, so its ids face changing
        // neighbours. A new one per frame would leave the reuse untested.
        DispatchDecoder decoder(version);
        // Twice over, so that the second round meets the ids made in the first.
        for (int round = 0; round < 2; ++round) {
            for (const Shape& shape : all) {
                if (!encodable(wire, shape))
                    continue;
                const std::string frame = withoutPrefix(wire.encodeFrame(*shape.dispatch));
                for (const MessageLimits& limits : limitSets()) {
                    const std::string what = shape.name + ", version " + std::to_string(version) + ", limit "
                        + std::to_string(limits.maxBodySize);
                    EXPECT_EQ(shape.taken, compare(decoder, wire, frame, limits, what)) << what;
                }
            }
        }
    }
}

// The captured bytes go in unchanged, where the other tests use frames written by this codec's own
// encodeFrame.
TEST(DispatchDecoder, CapturedFramesAsSent)
{
    const Marshaller wire(12, false);
    DispatchDecoder decoder(12);
    for (const char* hex : {TestVectors::mapDispatch, TestVectors::compressedMapDispatch}) {
        const std::string frame = withoutPrefix(TestVectors::fromHex(hex));
        EXPECT_TRUE(compare(decoder, wire, frame, MessageLimits(), "captured"));
        DispatchContent content;
        // This is the second decoding of the same frame, so it also meets the ids kept from the
        // first. It is an ASSERT because the next line reads the content.
        ASSERT_TRUE(decoder.decode(frame.data(), frame.size(), MessageLimits(), content));
        EXPECT_EQ(content.message.map.get("NAME", "no name").toString("NAME"), "epics://pv:one");
    }
}

TEST(DispatchDecoder, GarbledAndRandomFramesAsTheGenericPath)
{
    const std::vector<Shape> all = shapes();
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(20261217);
    for (int version = 1; version <= Marshaller::highestVersion; ++version) {
        const Marshaller wire(version, false);
        DispatchDecoder decoder(version);
        for (const Shape& shape : all) {
            if (!encodable(wire, shape))
                continue;
            const std::string good = withoutPrefix(wire.encodeFrame(*shape.dispatch));
            for (int n = 0; n < 300; ++n) {
                std::string frame = good;
                const int edits = 1 + static_cast<int>(random() % 4);
                // The one to four edits pile up on the same frame, so each picks its place from
                // the current size.
                for (int e = 0; e < edits; ++e) {
                    const std::size_t at = random() % frame.size();
                    switch (random() % 4) {
                    case 0:
                        frame[at] = static_cast<char>(random());
                        break;
                    case 1:
                        frame[at] ^= static_cast<char>(1u << (random() % 8));
                        break;
                    case 2:
                        // At least one byte must stay, since the next edit divides by the size and
                        // the type is written to the first byte afterwards.
                        frame.resize(at ? at : 1);
                        break;
                    default:
                        // An inserted byte shifts everything behind it, so lengths and flags are
                        // read from the wrong places.
                        frame.insert(at, 1, static_cast<char>(random() % 3));
                        break;
                    }
                }
                // An edit may have hit the type. Putting it back keeps the frame from being turned
                // away at once as some other command.
                frame[0] = Type::MessageDispatch;
                for (const MessageLimits& limits : limitSets())
                    compare(decoder, wire, frame, limits, shape.name + " garbled, version " + std::to_string(version));
                // Stops at the first frame that differs, since thousands more would bury its
                // report.
                if (HasFailure())
                    return;
            }
        }
    }
}
