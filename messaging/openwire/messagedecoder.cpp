/*
 * Turns a message structure, or a loose set of its fields, into a DecodedMessage with header
 * values, properties and a body unpacked by message type. The overload taking a structure only
 * gathers views of its fields and passes them to the one that does the work. There the sizes as
 * sent are checked first, then headers and properties are filled in, then the body is inflated if
 * needed and parsed. The views borrow their bytes, so the source must stay alive and unchanged
 * until decode returns.
 */
#include "messagedecoder.h"

#include "bytereader.h"
#include "inflater.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "protocolerror.h"

namespace openwire {

namespace {

// The body as sent, or inflated into the given string when the publisher
// compressed it.
MessageFields::Bytes plainBody(const MessageFields::Bytes& content, bool compressed, std::size_t limit,
                               std::string& inflated)
{
    if (!compressed)
        return content;
    // The limit applies to the inflated size only; a body sent plain is returned as it is, without
    // a copy. The view returned below points into the caller's string, which must outlive it and
    // not be changed meanwhile.
    inflated = Inflater::inflate(content.data, content.size, limit);
    return MessageFields::Bytes{inflated.data(), inflated.size(), true};
}

// A view, not a copy; present is carried along so that an absent field stays distinct from an
// empty one.
MessageFields::Bytes bytesOf(const Field& field)
{
    return MessageFields::Bytes{field.data.data(), field.data.size(), field.present};
}

} // namespace

// Gives an empty string for null or for a structure of another type. A text view that is present
// wins over the numeric parts, even if it is empty.
std::string MessageDecoder::messageIdText(const DataStructure* messageId)
{
    if (!messageId || messageId->type != Type::MessageId)
        return std::string();
    const Field& textView = messageId->at(MessageIdIndex::TextView);
    if (textView.present)
        return ModifiedUtf8::toUtf8(textView.data);
    std::string text;
    // With connection "c1", session 2, value 3 and sequence 7 the text is "c1:2:3:7"; without a
    // usable producer id it is just "7".
    const DataStructure* producer = messageId->object(MessageIdIndex::ProducerId).get();
    if (producer && producer->type == Type::ProducerId) {
        text = ModifiedUtf8::toUtf8(producer->data(ProducerIdIndex::ConnectionId)) + ":"
            + std::to_string(producer->number(ProducerIdIndex::SessionId)) + ":"
            + std::to_string(producer->number(ProducerIdIndex::Value)) + ":";
    }
    return text + std::to_string(messageId->number(MessageIdIndex::ProducerSequenceId));
}

DecodedMessage MessageDecoder::decode(const DataStructure& message, const MessageLimits& limits)
{
    namespace I = MessageIndex;
    MessageFields fields;
    fields.type = message.type;
    fields.content = bytesOf(message.at(I::Content));
    fields.properties = bytesOf(message.at(I::MarshalledProperties));
    fields.correlationId = bytesOf(message.at(I::CorrelationId));
    fields.jmsType = bytesOf(message.at(I::Type));
    fields.persistent = message.number(I::Persistent) != 0;
    fields.priority = message.number(I::Priority);
    fields.timestamp = message.number(I::Timestamp);
    fields.expiration = message.number(I::Expiration);
    fields.redeliveryCounter = message.number(I::RedeliveryCounter);
    fields.compressed = message.number(I::Compressed) != 0;
    fields.messageId = message.object(I::MessageId);
    fields.destination = message.object(I::Destination);
    return decode(fields, limits);
}

DecodedMessage MessageDecoder::decode(const MessageFields& message, const MessageLimits& limits)
{
    const std::size_t limit = limits.maxInflatedSize;
    const MessageFields::Bytes& content = message.content;
    // Checked on the bytes as sent, before anything is inflated or parsed; a body of exactly
    // maxBodySize passes.
    if (content.present && content.size > limits.maxBodySize)
        throw ProtocolError("body of " + std::to_string(content.size) + " bytes exceeds the limit of "
                            + std::to_string(limits.maxBodySize) + " bytes");
    const MessageFields::Bytes& properties = message.properties;
    if (properties.present && properties.size > limits.maxBodySize)
        throw ProtocolError("properties of " + std::to_string(properties.size)
                            + " bytes exceed the limit of " + std::to_string(limits.maxBodySize) + " bytes");

    DecodedMessage decoded;
    decoded.messageId = message.messageId;
    decoded.correlationId = ModifiedUtf8::toUtf8(message.correlationId.data, message.correlationId.size);
    decoded.type = ModifiedUtf8::toUtf8(message.jmsType.data, message.jmsType.size);
    decoded.persistent = message.persistent;
    decoded.priority = static_cast<int>(message.priority);
    decoded.timestamp = message.timestamp;
    decoded.expiration = message.expiration;
    decoded.redelivered = message.redeliveryCounter > 0;
    decoded.destination = message.destination;
    if (properties.present)
        decoded.properties = PrimitiveMap::decode(properties.data, properties.size, &decoded.memory);

    const bool compressed = message.compressed;
    // Declared outside the switch because the views made in the cases below may point into it.
    std::string inflated;

    switch (message.type) {
    case Type::MapMessage:
        decoded.kind = DecodedMessage::Kind::Map;
        if (content.present) {
            const MessageFields::Bytes plain = plainBody(content, compressed, limit, inflated);
            decoded.map = PrimitiveMap::decode(plain.data, plain.size, &decoded.memory);
        }
        break;
    case Type::TextMessage:
        decoded.kind = DecodedMessage::Kind::Text;
        if (content.present) {
            const MessageFields::Bytes plain = plainBody(content, compressed, limit, inflated);
            ByteReader reader(plain.data, plain.size);
            const std::int32_t size = reader.readInt32();
            // -1 is let through as a text without content: nothing more is read and content stays
            // as it was, but the body must still end right after the length.
            if (size < -1)
                throw ProtocolError("negative text length " + std::to_string(size));
            if (size >= 0) {
                const unsigned char* p = reader.skip(static_cast<std::size_t>(size));
                decoded.content = ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
            }
            // The length must account for the whole body: with length 5, the 4 length bytes and 5
            // text bytes make 9, and a tenth byte throws.
            if (!reader.atEnd())
                throw ProtocolError("text body has bytes left over");
        }
        break;
    case Type::BytesMessage:
        decoded.kind = DecodedMessage::Kind::Bytes;
        if (content.present) {
            // plainBody can't be used here, since the length stands uncompressed in front of the
            // zlib stream.
            if (compressed) {
                // The original length first, then the zlib stream, which may
                // inflate to more than that.
                ByteReader reader(content.data, content.size);
                const std::int32_t size = reader.readInt32();
                if (size < 0)
                    throw ProtocolError("negative length of a compressed bytes body");
                // Taken before skip moves the reader on, as the count is needed both for the skip
                // and for the inflater.
                const std::size_t rest = reader.remaining();
                decoded.content = Inflater::inflate(reinterpret_cast<const char*>(reader.skip(rest)), rest, limit);
                // Must come before the resize, which would otherwise pad a short body with zero
                // bytes. For a stated length of 10, 12 inflated bytes are cut to 10, while 8
                // throw.
                if (decoded.content.size() < static_cast<std::size_t>(size))
                    throw ProtocolError("compressed bytes body is shorter than its stated length");
                decoded.content.resize(static_cast<std::size_t>(size));
            } else {
                decoded.content.assign(content.data, content.size);
            }
        }
        break;
    // Other types keep the default kind and their body is not parsed, though headers and
    // properties are already filled in.
    default:
        break;
    }
    // Added to, not assigned, because the map decoding above was handed the same counter. Capacity
    // is counted rather than size, since cutting a string down with resize does not give its
    // memory back.
    decoded.memory += sizeof(DecodedMessage) + decoded.content.capacity() + decoded.correlationId.capacity()
        + decoded.type.capacity();
    return decoded;
}

} // namespace openwire
