#ifndef PHAROLUX_OPENWIRE_MESSAGEDECODER_H
#define PHAROLUX_OPENWIRE_MESSAGEDECODER_H

#include "datastructure.h"
#include "decodedmessage.h"

#include <cstddef>
#include <string>

namespace openwire {

// How large a message may be. A body beyond either limit is refused before
// anything is made of it.
struct MessageLimits
{
    static const std::size_t defaultSize = 1024 * 1024;

    std::size_t maxBodySize = defaultSize;     // the content as it travels
    std::size_t maxInflatedSize = defaultSize; // the content once inflated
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

    // The id as Java prints it: producer id and producer sequence.
    static std::string messageIdText(const DataStructure* messageId);
};

} // namespace openwire

#endif
