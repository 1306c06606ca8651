#include "dispatchdecoder.h"

#include "bytereader.h"
#include "decodebudget.h"
#include "protocolerror.h"

#include <cstring>

namespace openwire {

namespace {

// Raised where the frame leaves the usual shape: the generic path takes it.
struct Unhandled
{
};

// Where the reader stands, for a reader over [.., end).
const unsigned char* position(const ByteReader& reader, const unsigned char* end)
{
    return end - reader.remaining();
}

// A string field as the generic decoder reads it, charged alike; a view into
// the frame.
MessageFields::Bytes readString(ByteReader& reader, DecodeBudget& budget)
{
    MessageFields::Bytes text;
    text.present = reader.readBool();
    if (!text.present)
        return text;
    const std::uint16_t size = reader.readUint16();
    reader.require(size);
    budget.chargeText(size);
    text.data = reinterpret_cast<const char*>(reader.skip(size));
    text.size = size;
    return text;
}

MessageFields::Bytes readBytes(ByteReader& reader, DecodeBudget& budget)
{
    MessageFields::Bytes bytes;
    bytes.present = reader.readBool();
    if (!bytes.present)
        return bytes;
    const std::int32_t size = reader.readInt32();
    if (size < 0)
        throw Unhandled();
    reader.require(static_cast<std::size_t>(size));
    budget.chargeText(static_cast<std::size_t>(size));
    bytes.data = reinterpret_cast<const char*>(reader.skip(static_cast<std::size_t>(size)));
    bytes.size = static_cast<std::size_t>(size);
    return bytes;
}

// Fields this decoder does not take unless they are null.
void requireNull(ByteReader& reader)
{
    if (reader.readBool())
        throw Unhandled();
}

bool isDestination(std::uint8_t type)
{
    return type >= Type::Queue && type <= Type::TempTopic;
}

} // namespace

DispatchDecoder::DispatchDecoder(int version)
    : wire(version, false)
{
}

DispatchDecoder::DispatchDecoder(const Marshaller& link)
    : wire(link)
{
}

StructurePtr DispatchDecoder::cachedObject(ByteReader& reader, const unsigned char* end, std::uint8_t idType,
                                           DecodeBudget& budget, Cached* cache)
{
    const auto make = [&] { return flatObject(reader, end, idType, budget, cache); };
    if (!wire.cacheEnabled())
        return make();
    StructurePtr object = wire.readCached(reader, make);
    // One kept from before may be of another type; a new one was checked.
    if (object && (idType ? object->type != idType : !isDestination(object->type)))
        throw Unhandled();
    return object;
}

void DispatchDecoder::requireNullCached(ByteReader& reader)
{
    const auto make = [&] {
        requireNull(reader);
        return StructurePtr();
    };
    if (!wire.cacheEnabled())
        make();
    else if (wire.readCached(reader, make))
        throw Unhandled();
}

StructurePtr DispatchDecoder::flatObject(ByteReader& reader, const unsigned char* end, std::uint8_t idType,
                                         DecodeBudget& budget, Cached* cache)
{
    if (!reader.readBool())
        return nullptr;
    const unsigned char* begin = position(reader, end);
    const std::uint8_t type = reader.readUint8();
    if (idType ? type != idType : !isDestination(type))
        throw Unhandled();
    budget.charge(Marshaller::structureCost(type));
    readString(reader, budget);
    if (idType) {
        reader.readInt64();
        reader.readInt64();
    }
    const std::size_t size = static_cast<std::size_t>(position(reader, end) - begin);
    if (cache && cache->structure && cache->bytes.size() == size && std::memcmp(cache->bytes.data(), begin, size) == 0)
        return cache->structure;
    // Made by the generic decoder from the same bytes, so that it is the same.
    ByteReader own(begin + 1, size - 1);
    DecodeBudget ownBudget(size);
    StructurePtr structure = wire.decodeStructure(own, type, 1, ownBudget);
    if (!own.atEnd())
        throw Unhandled();
    if (cache) {
        cache->bytes.assign(reinterpret_cast<const char*>(begin), size);
        cache->structure = structure;
    }
    return structure;
}

StructurePtr DispatchDecoder::messageId(ByteReader& reader, const unsigned char* end, DecodeBudget& budget)
{
    if (!reader.readBool())
        return nullptr;
    if (reader.readUint8() != Type::MessageId)
        throw Unhandled();
    budget.charge(Marshaller::structureCost(Type::MessageId));
    StructurePtr id = DataStructure::create(Type::MessageId);
    if (wire.version() >= 10) {
        const MessageFields::Bytes text = readString(reader, budget);
        if (text.present)
            id->setString(MessageIdIndex::TextView, std::string(text.data, text.size));
    }
    id->setObject(MessageIdIndex::ProducerId, cachedObject(reader, end, Type::ProducerId, budget, &producerIds));
    id->setNumber(MessageIdIndex::ProducerSequenceId, reader.readInt64());
    id->setNumber(MessageIdIndex::BrokerSequenceId, reader.readInt64());
    return id;
}

bool DispatchDecoder::decode(const void* data, std::size_t size, const MessageLimits& limits,
                             DispatchContent& content)
{
    const unsigned char* end = static_cast<const unsigned char*>(data) + size;
    const int version = wire.version();
    MessageFields fields;
    // Kept only when the frame is taken here; the generic path reads it
    // again otherwise.
    Marshaller::FrameChanges changes(wire);
    try {
        ByteReader reader(data, size);
        DecodeBudget budget(size);
        if (reader.readUint8() != Type::MessageDispatch)
            return false;
        budget.charge(Marshaller::structureCost(Type::MessageDispatch));
        reader.readInt32(); // command id
        reader.readBool();  // response required
        content.consumerId = cachedObject(reader, end, Type::ConsumerId, budget, &consumerIds);
        content.destination = cachedObject(reader, end, 0, budget, &dispatchDestinations);
        if (!content.consumerId || !reader.readBool())
            return false;
        fields.type = reader.readUint8();
        // Blob messages have fields of their own; they are rare enough.
        if (fields.type < Type::Message || fields.type > Type::TextMessage)
            return false;
        budget.charge(Marshaller::structureCost(fields.type));
        reader.readInt32(); // command id
        reader.readBool();  // response required
        cachedObject(reader, end, Type::ProducerId, budget, &producerIds);
        fields.destination = cachedObject(reader, end, 0, budget, &messageDestinations);
        requireNullCached(reader); // transaction id
        cachedObject(reader, end, 0, budget, nullptr); // original destination
        fields.messageId = messageId(reader, end, budget);
        requireNullCached(reader); // original transaction id
        readString(reader, budget); // group id
        reader.readInt32(); // group sequence
        fields.correlationId = readString(reader, budget);
        fields.persistent = reader.readBool();
        fields.expiration = reader.readInt64();
        fields.priority = reader.readInt8();
        flatObject(reader, end, 0, budget, nullptr); // reply to
        fields.timestamp = reader.readInt64();
        fields.jmsType = readString(reader, budget);
        fields.content = readBytes(reader, budget);
        fields.properties = readBytes(reader, budget);
        requireNull(reader); // data structure
        cachedObject(reader, end, Type::ConsumerId, budget, nullptr); // target consumer id
        fields.compressed = reader.readBool();
        fields.redeliveryCounter = reader.readInt32();
        requireNull(reader); // broker path
        reader.readInt64();         // arrival
        readString(reader, budget); // user id
        reader.readBool();          // received by a bridge
        if (version >= 2)
            reader.readBool(); // droppable
        if (version >= 3) {
            requireNull(reader); // cluster
            reader.readInt64();  // broker in time
            reader.readInt64();  // broker out time
        }
        if (version >= 10)
            reader.readBool(); // first of its group for the consumer
        reader.readInt32(); // the dispatch's redelivery counter
        if (!reader.atEnd())
            return false;
    } catch (Unhandled&) {
        return false;
    } catch (ProtocolError&) {
        return false;
    }
    changes.keep();
    if (!content.destination)
        content.destination = fields.destination;
    content.messageId = fields.messageId;
    content.refusal.clear();
    try {
        content.message = MessageDecoder::decode(fields, limits);
    } catch (ProtocolError& error) {
        content.refusal = error.what();
        content.message = DecodedMessage();
    }
    return true;
}

} // namespace openwire
