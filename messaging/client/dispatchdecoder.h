#ifndef PHAROLUX_OPENWIRE_DISPATCHDECODER_H
#define PHAROLUX_OPENWIRE_DISPATCHDECODER_H

#include "marshaller.h"
#include "message.h"
#include "messagedecoder.h"

#include <cstddef>
#include <memory>
#include <string>

namespace openwire {

// Makes the cms message of a whole dispatch frame, with the wire format and
// the limits of the link it came over. The reader reads only the head of a
// dispatch (to route it); this full decode runs on the session's decode
// thread, so that the socket is drained while earlier messages are decoded.
class DispatchDecoder
{
public:
    DispatchDecoder(const Marshaller& wire, const MessageLimits& limits) : wire(wire), limits(limits) {}

    // The message, and in cost about the memory it holds. Null when it
    // cannot be taken, with the reason in refusal.
    std::unique_ptr<cms::Message> decode(const unsigned char* frame, std::size_t size, std::size_t& cost,
                                         std::string& refusal) const;

private:
    const Marshaller wire;
    const MessageLimits limits;
};

} // namespace openwire

#endif
