#ifndef PHAROLUX_OPENWIRE_PRODUCEDMESSAGE_H
#define PHAROLUX_OPENWIRE_PRODUCEDMESSAGE_H

#include "datastructure.h"
#include "messageencoder.h"

#include <memory>
#include <string>

namespace cms {
class Destination;
}

namespace openwire {

// What a producer needs of a message that a session made: its structure for
// the wire, and the headers that a send sets on it.
class ProducedMessage
{
public:
    // The headers a send gives the message, as CMS sets them.
    struct Stamp
    {
        std::string messageId;
        std::shared_ptr<const cms::Destination> destination;
        int deliveryMode = 0;
        int priority = 4;
        long long timestamp = 0;
        long long expiration = 0;
    };

    virtual ~ProducedMessage() = default;

    // The message structure with the given headers, its own properties and
    // body.
    virtual StructurePtr encode(MessageEncoder::Headers headers) const = 0;
    virtual void stamp(const Stamp& headers) = 0;
};

} // namespace openwire

#endif
