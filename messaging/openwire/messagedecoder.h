#ifndef PHAROLUX_OPENWIRE_MESSAGEDECODER_H
#define PHAROLUX_OPENWIRE_MESSAGEDECODER_H

#include "datastructure.h"
#include "decodedmessage.h"

#include <cstddef>
#include <string>

namespace openwire {

// Turns a received message structure (types 23 to 29) into plain structures:
// headers, properties and, for map, text and bytes messages, the body,
// inflated first when the publisher compressed it.
class MessageDecoder
{
public:
    // limit bounds the inflated size of a body. A body that does not decode
    // raises ProtocolError.
    static DecodedMessage decode(const DataStructure& message, std::size_t limit);

    // The id as Java prints it: producer id and producer sequence.
    static std::string messageIdText(const DataStructure* messageId);
};

} // namespace openwire

#endif
