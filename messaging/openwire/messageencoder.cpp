/*
 * Fills the structures for outgoing map and text messages. Both kinds start from withHeaders,
 * which sets the shared fields, among them an id that messageId builds from the producer's id and
 * the sequence. Each then adds its own body under Content as one string of bytes, and the caller
 * gets the finished structure.
 */
#include "messageencoder.h"

#include "bytewriter.h"
#include "modifiedutf8.h"
#include "protocolerror.h"

#include <limits>

namespace openwire {

namespace {

StructurePtr withHeaders(std::uint8_t type, const MessageEncoder::Headers& headers)
{
    namespace I = MessageIndex;
    StructurePtr message = DataStructure::create(type);
    message->setObject(I::ProducerId, headers.producerId);
    message->setObject(I::Destination, headers.destination);
    message->setObject(I::MessageId, MessageEncoder::messageId(headers.producerId, headers.sequence));
    message->setNumber(I::Persistent, headers.persistent ? 1 : 0);
    message->setNumber(I::Expiration, headers.expiration);
    message->setNumber(I::Priority, headers.priority);
    message->setNumber(I::Timestamp, headers.timestamp);
    // Without properties the field is not set at all, rather than set to an encoded map of no
    // entries.
    if (headers.properties && !headers.properties->empty())
        message->setString(I::MarshalledProperties, headers.properties->encode());
    return message;
}

} // namespace

StructurePtr MessageEncoder::messageId(const StructurePtr& producerId, std::int64_t sequence)
{
    StructurePtr id = DataStructure::create(Type::MessageId);
    id->setObject(MessageIdIndex::ProducerId, producerId);
    id->setNumber(MessageIdIndex::ProducerSequenceId, sequence);
    return id;
}

StructurePtr MessageEncoder::mapMessage(const Headers& headers, const PrimitiveMap& body)
{
    StructurePtr message = withHeaders(Type::MapMessage, headers);
    if (!body.empty())
        message->setString(MessageIndex::Content, body.encode());
    return message;
}

StructurePtr MessageEncoder::textMessage(const Headers& headers, const std::string& utf8Text)
{
    StructurePtr message = withHeaders(Type::TextMessage, headers);
    const std::string raw = ModifiedUtf8::fromUtf8(utf8Text);
    // The content is a 4-byte length plus the text, and the two together must fit a signed 32-bit
    // size, so the converted text may have at most 2147483643 bytes.
    if (raw.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4)
        throw ProtocolError("text too long to send: " + std::to_string(raw.size()) + " bytes");
    ByteWriter writer;
    // Counts bytes after conversion, not characters: "é" gives 2.
    writer.writeInt32(static_cast<std::int32_t>(raw.size()));
    writer.writeRaw(raw);
    message->setString(MessageIndex::Content, writer.take());
    return message;
}

} // namespace openwire
