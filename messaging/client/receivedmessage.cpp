/*
 * Turns a decoded message into the cms message object of its kind. The headers are filled first,
 * by moving strings, wire structures and properties out of decoded; the kind then selects the
 * class, which gets the headers and, where there is one, the body.
 */
#include "receivedmessage.h"

#include "wirebytesmessage.h"
#include "wiremapmessage.h"
#include "wiremessage.h"
#include "wiretextmessage.h"

namespace openwire {

std::unique_ptr<cms::Message> ReceivedMessage::make(DecodedMessage decoded)
{
    // Writable only here: MessageBase holds the headers as const, so every field must be set
    // before a message is made.
    auto headers = std::make_shared<MessageHeaders>();
    headers->messageIdStructure = std::move(decoded.messageId);
    headers->correlationId = std::move(decoded.correlationId);
    headers->type = std::move(decoded.type);
    headers->deliveryMode = decoded.persistent ? cms::Message::PERSISTENT : cms::Message::NON_PERSISTENT;
    headers->priority = decoded.priority;
    headers->timestamp = decoded.timestamp;
    headers->expiration = decoded.expiration;
    headers->redelivered = decoded.redelivered;
    headers->destinationStructure = std::move(decoded.destination);
    headers->properties = std::move(decoded.properties);

    switch (decoded.kind) {
    case DecodedMessage::Kind::Map:
        return std::make_unique<WireMapMessage>(headers, std::make_shared<PrimitiveMap>(std::move(decoded.map)));
    case DecodedMessage::Kind::Text:
        return std::make_unique<WireTextMessage>(headers, std::move(decoded.content));
    case DecodedMessage::Kind::Bytes:
        return std::make_unique<WireBytesMessage>(headers, std::move(decoded.content));
    case DecodedMessage::Kind::Plain:
        break;
    }
    // Reached for Plain: headers and properties, but no body.
    return std::make_unique<WireMessage>(headers);
}

} // namespace openwire
