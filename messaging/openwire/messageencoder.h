#ifndef PHAROLUX_OPENWIRE_MESSAGEENCODER_H
#define PHAROLUX_OPENWIRE_MESSAGEENCODER_H

#include "datastructure.h"
#include "primitivemap.h"

#include <cstdint>
#include <string>

namespace openwire {

// Builds the message structures a producer sends (map and text messages), as
// ActiveMQ's own JMS client fills them: the id from the producer's id and a
// sequence, the broker's fields (its sequence, in and out times) left 0, the
// body not compressed.
class MessageEncoder
{
public:
    struct Headers
    {
        StructurePtr producerId;
        StructurePtr destination;
        std::int64_t sequence = 0; // counted from 1 per producer
        bool persistent = true;
        int priority = 4;
        std::int64_t timestamp = 0;  // ms since the epoch
        std::int64_t expiration = 0; // ms since the epoch; 0: never
        const PrimitiveMap* properties = nullptr; // none when null or empty
    };

    // A map without items travels without a body, as Java sends it.
    static StructurePtr mapMessage(const Headers& headers, const PrimitiveMap& body);
    // The text as a length and modified UTF-8.
    static StructurePtr textMessage(const Headers& headers, const std::string& utf8Text);

    // The message id of a message built from the headers.
    static StructurePtr messageId(const StructurePtr& producerId, std::int64_t sequence);
};

} // namespace openwire

#endif
