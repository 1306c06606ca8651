/*
 * Turns a decoded message structure into the cms::Message object that a listener receives. The
 * headers and properties are gathered first, in the same way for each type, and the body is then
 * read according to the type number. Compressed bodies are inflated up to the caller's limit on
 * the way. Broken text or bytes bodies end in a ProtocolError, not in a partly filled message.
 */
#include "messagedecoder.h"

#include "bytereader.h"
#include "inflater.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "protocolerror.h"
#include "wirebytesmessage.h"
#include "wiremapmessage.h"
#include "wiremessage.h"
#include "wiretextmessage.h"

namespace openwire {

namespace {

// The body as sent, or inflated into the given string when the publisher
// compressed it.
const std::string& plainBody(const Field& content, bool compressed, std::size_t limit, std::string& inflated)
{
    // A body sent plain is handed back by reference, without a copy, and inflated stays untouched.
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
    // A text sent with the id wins over one built from the producer's fields.
    if (textView.present)
        return ModifiedUtf8::toUtf8(textView.data);
    std::string text;
    const DataStructure* producer = messageId->object(MessageIdIndex::ProducerId).get();
    if (producer && producer->type == Type::ProducerId) {
        // The session goes before the producer's value, although the fields lie the other way
        // round: connection ID:a-1, session 1, value 2 and sequence 7 give "ID:a-1:1:2:7".
        text = ModifiedUtf8::toUtf8(producer->data(ProducerIdIndex::ConnectionId)) + ":"
            + std::to_string(producer->number(ProducerIdIndex::SessionId)) + ":"
            + std::to_string(producer->number(ProducerIdIndex::Value)) + ":";
    }
    return text + std::to_string(messageId->number(MessageIdIndex::ProducerSequenceId));
}

std::unique_ptr<cms::Message> MessageDecoder::decode(const DataStructure& message, std::size_t limit)
{
    namespace I = MessageIndex;
    auto headers = std::make_shared<MessageHeaders>();
    headers->messageIdStructure = message.object(I::MessageId);
    headers->correlationId = ModifiedUtf8::toUtf8(message.data(I::CorrelationId));
    headers->type = ModifiedUtf8::toUtf8(message.data(I::Type));
    // The wire field is a flag and the enum runs the other way (PERSISTENT is 0), so the number
    // cannot simply be cast.
    headers->deliveryMode = message.number(I::Persistent) ? cms::Message::PERSISTENT : cms::Message::NON_PERSISTENT;
    headers->priority = static_cast<int>(message.number(I::Priority));
    headers->timestamp = message.number(I::Timestamp);
    headers->expiration = message.number(I::Expiration);
    headers->redelivered = message.number(I::RedeliveryCounter) > 0;
    headers->destinationStructure = message.object(I::Destination);
    const Field& properties = message.at(I::MarshalledProperties);
    if (properties.present)
        headers->properties = PrimitiveMap::decode(properties.data);

    const Field& content = message.at(I::Content);
    const bool compressed = message.number(I::Compressed) != 0;
    // Declared outside the switch because plainBody may return a reference to it, which the reader
    // below then points into.
    std::string inflated;

    switch (message.type) {
    case Type::MapMessage: {
        auto body = std::make_shared<PrimitiveMap>();
        // Without content the map stays empty, which is a valid message.
        if (content.present)
            *body = PrimitiveMap::decode(plainBody(content, compressed, limit, inflated));
        return std::make_unique<WireMapMessage>(headers, body);
    }
    case Type::TextMessage: {
        std::string text;
        if (content.present) {
            const std::string& plain = plainBody(content, compressed, limit, inflated);
            ByteReader reader(plain.data(), plain.size());
            const std::int32_t size = reader.readInt32();
            // A length of -1 stands for a null text and leaves the string empty; anything lower
            // cannot be a length.
            if (size < -1)
                throw ProtocolError("negative text length " + std::to_string(size));
            if (size >= 0) {
                const unsigned char* p = reader.skip(static_cast<std::size_t>(size));
                text = ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
            }
            // The length must account for the whole body: 00 00 00 02 68 69 reads as "hi", and one
            // more byte after it raises the error.
            if (!reader.atEnd())
                throw ProtocolError("text body has bytes left over");
        }
        return std::make_unique<WireTextMessage>(headers, std::move(text));
    }
    case Type::BytesMessage: {
        std::string body;
        if (content.present) {
            if (compressed) {
                // The original length first, then the zlib stream, which may
                // inflate to more than that.
                ByteReader reader(content.data.data(), content.data.size());
                const std::int32_t size = reader.readInt32();
                // Checked before the casts to size_t below, where a negative number would turn
                // into a huge one.
                if (size < 0)
                    throw ProtocolError("negative length of a compressed bytes body");
                const std::size_t rest = reader.remaining();
                body = Inflater::inflate(reinterpret_cast<const char*>(reader.skip(rest)), rest, limit);
                if (body.size() < static_cast<std::size_t>(size))
                    throw ProtocolError("compressed bytes body is shorter than its stated length");
                // Cuts off what the stream held beyond the stated length: with 10 stated and 12
                // inflated, the last 2 bytes go.
                body.resize(static_cast<std::size_t>(size));
            } else {
                body = content.data;
            }
        }
        return std::make_unique<WireBytesMessage>(headers, std::move(body));
    }
    // Other types, such as object or stream messages, come out with headers and properties only;
    // their content is not read.
    default:
        return std::make_unique<WireMessage>(headers);
    }
}

} // namespace openwire
