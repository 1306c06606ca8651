#ifndef PHAROLUX_OPENWIRE_DISPATCHINTAKE_H
#define PHAROLUX_OPENWIRE_DISPATCHINTAKE_H

#include "datastructure.h"
#include "dropreport.h"
#include "link.h"
#include "messagedecoder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>

namespace openwire {

class DispatchDecoder;
class Marshaller;
struct Delivery;

// The reader's intake of message dispatches: each is decoded into a delivery
// for its consumer, the usual ones straight from the frame. A message that
// cannot be taken (its body does not decode or is over a limit, its frame is
// too large) is dropped alone: it still goes to its consumer without a body,
// to be acknowledged in its turn, and the drop report tells of it. With the
// marshal cache on, a dispatch that does not decode is still read for what
// it brings into the cache, or the frames after it would be read with stale
// objects. Used by the link's reader alone.
class DispatchIntake
{
public:
    using Clock = std::chrono::steady_clock;

    DispatchIntake(std::ostream& log, Clock::duration reportInterval);
    ~DispatchIntake();

    DispatchIntake(const DispatchIntake&) = delete;
    DispatchIntake& operator=(const DispatchIntake&) = delete;

    // Reads a dispatch frame of the link with this generation, decoded by
    // its marshaller; sizeLimit is the most a dispatch may take whole. True
    // when a consumer has a delivery: its id and the delivery (without its
    // consumer) are filled in. False for a dispatch without a message.
    // Raises ProtocolError when the stream cannot be trusted past the frame.
    bool take(const Marshaller& wire, const MessageLimits& limits, std::size_t sizeLimit,
              std::uint64_t generation, const Link::Frame& frame, StructurePtr& consumerId, Delivery& delivery);

    // Writes what the drop report held back once its interval is over.
    void tick(Clock::time_point now) { report.tick(now); }
    std::uint64_t dropped() const { return report.total(); }

private:
    // The generic path: the whole frame into structures, or only its head.
    bool takeSlowly(const Marshaller& wire, const MessageLimits& limits, std::size_t sizeLimit,
                    std::uint64_t generation, const Link::Frame& frame, StructurePtr& consumerId,
                    Delivery& delivery);

    DropReport report;
    // For the dispatches of one link's version: it shares the link's cache.
    std::unique_ptr<DispatchDecoder> decoder;
    std::uint64_t decoderLink = 0;
};

} // namespace openwire

#endif
