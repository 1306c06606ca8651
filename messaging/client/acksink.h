#ifndef PHAROLUX_OPENWIRE_ACKSINK_H
#define PHAROLUX_OPENWIRE_ACKSINK_H

#include "datastructure.h"

#include <cstdint>

namespace openwire {

// Where a session's acknowledgements go: to the broker connection they
// belong to, while it is the current one. The connection implements it, so
// that a session needs nothing else of its owner.
class AckSink
{
public:
    virtual ~AckSink() = default;

    // Sends the acknowledgement if the broker connection it belongs to is
    // still the current one; otherwise the broker has forgotten the messages.
    virtual void acknowledge(std::uint64_t generation, const StructurePtr& ack) = 0;
    // Which broker connection is the current one (it counts up with each).
    virtual std::uint64_t linkGeneration() const = 0;
};

} // namespace openwire

#endif
