#ifndef PHAROLUX_OPENWIRE_RECEIVEDMESSAGE_H
#define PHAROLUX_OPENWIRE_RECEIVEDMESSAGE_H

#include "decodedmessage.h"
#include "message.h"

#include <memory>

namespace openwire {

// Wraps a decoded message into the cms message kind that matches it.
class ReceivedMessage
{
public:
    static std::unique_ptr<cms::Message> make(DecodedMessage decoded);
};

} // namespace openwire

#endif
