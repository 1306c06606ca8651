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
const std::string& plainBody(const Field& content, bool compressed, std::size_t limit, std::string& inflated)
{
    if (!compressed)
        return content.data;
    inflated = Inflater::inflate(content.data.data(), content.data.size(), limit);
    return inflated;
}

} // namespace

std::string MessageDecoder::messageIdText(const DataStructure* messageId)
{
    if (!messageId || messageId->type != Type::MessageId)
        return std::string();
    const Field& textView = messageId->at(MessageIdIndex::TextView);
    if (textView.present)
        return ModifiedUtf8::toUtf8(textView.data);
    std::string text;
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
    const std::size_t limit = limits.maxInflatedSize;
    const Field& content = message.at(I::Content);
    if (content.present && content.data.size() > limits.maxBodySize)
        throw ProtocolError("body of " + std::to_string(content.data.size()) + " bytes exceeds the limit of "
                            + std::to_string(limits.maxBodySize) + " bytes");
    const Field& properties = message.at(I::MarshalledProperties);
    if (properties.present && properties.data.size() > limits.maxBodySize)
        throw ProtocolError("properties of " + std::to_string(properties.data.size())
                            + " bytes exceed the limit of " + std::to_string(limits.maxBodySize) + " bytes");

    DecodedMessage decoded;
    decoded.messageId = message.object(I::MessageId);
    decoded.correlationId = ModifiedUtf8::toUtf8(message.data(I::CorrelationId));
    decoded.type = ModifiedUtf8::toUtf8(message.data(I::Type));
    decoded.persistent = message.number(I::Persistent) != 0;
    decoded.priority = static_cast<int>(message.number(I::Priority));
    decoded.timestamp = message.number(I::Timestamp);
    decoded.expiration = message.number(I::Expiration);
    decoded.redelivered = message.number(I::RedeliveryCounter) > 0;
    decoded.destination = message.object(I::Destination);
    if (properties.present)
        decoded.properties = PrimitiveMap::decode(properties.data, &decoded.memory);

    const bool compressed = message.number(I::Compressed) != 0;
    std::string inflated;

    switch (message.type) {
    case Type::MapMessage:
        decoded.kind = DecodedMessage::Kind::Map;
        if (content.present)
            decoded.map = PrimitiveMap::decode(plainBody(content, compressed, limit, inflated), &decoded.memory);
        break;
    case Type::TextMessage:
        decoded.kind = DecodedMessage::Kind::Text;
        if (content.present) {
            const std::string& plain = plainBody(content, compressed, limit, inflated);
            ByteReader reader(plain.data(), plain.size());
            const std::int32_t size = reader.readInt32();
            if (size < -1)
                throw ProtocolError("negative text length " + std::to_string(size));
            if (size >= 0) {
                const unsigned char* p = reader.skip(static_cast<std::size_t>(size));
                decoded.content = ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
            }
            if (!reader.atEnd())
                throw ProtocolError("text body has bytes left over");
        }
        break;
    case Type::BytesMessage:
        decoded.kind = DecodedMessage::Kind::Bytes;
        if (content.present) {
            if (compressed) {
                // The original length first, then the zlib stream, which may
                // inflate to more than that.
                ByteReader reader(content.data.data(), content.data.size());
                const std::int32_t size = reader.readInt32();
                if (size < 0)
                    throw ProtocolError("negative length of a compressed bytes body");
                const std::size_t rest = reader.remaining();
                decoded.content = Inflater::inflate(reinterpret_cast<const char*>(reader.skip(rest)), rest, limit);
                if (decoded.content.size() < static_cast<std::size_t>(size))
                    throw ProtocolError("compressed bytes body is shorter than its stated length");
                decoded.content.resize(static_cast<std::size_t>(size));
            } else {
                decoded.content = content.data;
            }
        }
        break;
    default:
        break;
    }
    decoded.memory += sizeof(DecodedMessage) + decoded.content.capacity() + decoded.correlationId.capacity()
        + decoded.type.capacity();
    return decoded;
}

} // namespace openwire
