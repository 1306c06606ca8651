#ifndef PHAROLUX_OPENWIRE_MESSAGEHEADERS_H
#define PHAROLUX_OPENWIRE_MESSAGEHEADERS_H

#include "datastructure.h"
#include "destination.h"
#include "messagedecoder.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "wiredestination.h"

#include <memory>
#include <mutex>
#include <string>

namespace openwire {

// What every received message carries besides its body. The message id and
// the destination stay in their wire form until asked for: most receivers
// never ask, and a message and its clones share one set of headers, possibly
// across threads.
struct MessageHeaders
{
    std::string correlationId;
    std::string type;
    int deliveryMode = 1;
    int priority = 4;
    long long timestamp = 0;
    long long expiration = 0;
    bool redelivered = false;
    PrimitiveMap properties;
    StructurePtr messageIdStructure;   // may be null
    StructurePtr destinationStructure; // may be null

    const std::string& messageId() const
    {
        std::call_once(messageIdDone,
                       [this] { messageIdText = MessageDecoder::messageIdText(messageIdStructure.get()); });
        return messageIdText;
    }

    // Null when the broker sent none, or something that is no destination.
    const cms::Destination* destination() const
    {
        std::call_once(destinationDone, [this] {
            if (const DataStructure* wire = destinationStructure.get())
                destinationObject = WireDestination::fromWire(
                    wire->type, ModifiedUtf8::toUtf8(wire->data(DestinationIndex::PhysicalName)));
        });
        return destinationObject.get();
    }

private:
    mutable std::once_flag messageIdDone;
    mutable std::string messageIdText;
    mutable std::once_flag destinationDone;
    mutable std::shared_ptr<cms::Destination> destinationObject;
};

} // namespace openwire

#endif
