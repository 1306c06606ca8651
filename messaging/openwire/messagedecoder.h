#ifndef PHAROLUX_OPENWIRE_MESSAGEDECODER_H
#define PHAROLUX_OPENWIRE_MESSAGEDECODER_H

#include "datastructure.h"
#include "decodedmessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace openwire {

// How large a message may be. A body beyond either limit is refused before
// anything is made of it.
struct MessageLimits
{
    static constexpr std::size_t defaultSize = 1024 * 1024;

    std::size_t maxBodySize = defaultSize;     // the content as it travels
    std::size_t maxInflatedSize = defaultSize; // the content once inflated
};

// The fields of a received message that decoding it reads, as references
// into wherever they are held (the message structure or the frame itself).
struct MessageFields
{
    struct Bytes
    {
        const char* data = nullptr;
        std::size_t size = 0;
        bool present = false;
    };

    std::uint8_t type = 0;
    Bytes content;
    Bytes properties;
    Bytes correlationId; // raw modified UTF-8
    Bytes jmsType;       // raw modified UTF-8
    bool persistent = false;
    std::int64_t priority = 0;
    std::int64_t timestamp = 0;
    std::int64_t expiration = 0;
    std::int64_t redeliveryCounter = 0;
    bool compressed = false;
    StructurePtr messageId;
    StructurePtr destination;
};

// Turns a received message structure (types 23 to 29) into plain structures:
// headers, properties and, for map, text and bytes messages, the body,
// inflated first when the publisher compressed it.
class MessageDecoder
{
public:
    // A body (or a property map) that does not decode, that is larger than
    // the limits allow, or that would decode into more memory than its
    // DecodeBudget allows raises ProtocolError.
    static DecodedMessage decode(const DataStructure& message, const MessageLimits& limits);
    static DecodedMessage decode(const MessageFields& message, const MessageLimits& limits);

    // The id as Java prints it: producer id and producer sequence.
    static std::string messageIdText(const DataStructure* messageId);
};

} // namespace openwire

#endif
