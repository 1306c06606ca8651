#ifndef PHAROLUX_OPENWIRE_ACKLEDGER_H
#define PHAROLUX_OPENWIRE_ACKLEDGER_H

#include "datastructure.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace openwire {

// An acknowledgement due and the broker connection it belongs to.
struct LedgerAck
{
    std::uint64_t generation = 0;
    StructurePtr ack;
};

// The messages that a client-acknowledge session has done with and not yet
// acknowledged, per consumer on the wire, in the order of delivery: their
// positions and ids, no more (about 60 bytes each), so that the acknowledgement
// the application asks for later can name them in ranges.
//
// The broker's prefetch window counts what it has dispatched and not yet had
// acknowledged; a delivered ack (type 0) naming the newest message extends the
// window past it, as ActiveMQ's own clients do in client-acknowledge mode,
// so that messages keep coming while they wait. Past the limit of ids held
// for a consumer the oldest are acknowledged at once, which keeps memory
// bounded while the application does not acknowledge (its saving fails, say)
// at the price of those messages not coming again after a crash.
//
// Not thread-safe: the session holds a lock around it and around sending
// what it returns, so that acks reach the broker in the order made.
class AckLedger
{
public:
    // window: messages of a consumer between two delivered acks; limit: ids
    // held per consumer at most.
    AckLedger(std::int32_t window, std::size_t limit);

    // A message done with at position, which came over the broker connection
    // generation. Appends to out what is due now: a delivered ack every window
    // messages, a standard ack of the oldest past the limit. The ids held of
    // an earlier connection are forgotten (the broker delivers them again).
    // A consumer with a prefetch window of its own (its destination's
    // options) gives its own window here; 0: the ledger's.
    void note(std::uint64_t position, std::uint64_t generation, const StructurePtr& consumerId,
              const StructurePtr& destination, const StructurePtr& messageId, std::vector<LedgerAck>& out,
              std::int32_t consumerWindow = 0);
    // Standard acks, one range per consumer, of the ids held up to position
    // that came over currentGeneration; the others are forgotten.
    void through(std::uint64_t position, std::uint64_t currentGeneration, std::vector<LedgerAck>& out);
    // A consumer that the broker no longer has: its ids mean nothing there.
    void forgetConsumer(std::int64_t consumerValue);
    void clear() { consumers.clear(); }

    std::size_t held() const;
    // Ids acknowledged at the limit, since the start.
    std::uint64_t acknowledgedEarly() const { return early; }
    // True once after the limit was first reached, and again only after the
    // application caught up below half of it meanwhile.
    bool takeLimitNotice();

private:
    struct HeldId
    {
        std::uint64_t position = 0;
        std::int64_t producerSequence = 0;
        std::int64_t brokerSequence = 0;
        // Shared by the ids of one producer in a row.
        StructurePtr producerId;
        // Only for an id with a text view, which is kept whole (rare).
        StructurePtr whole;
    };

    struct Consumer
    {
        std::uint64_t generation = 0;
        StructurePtr consumerId;
        StructurePtr destination;
        std::deque<HeldId> held;
        std::int32_t sinceWindowAck = 0;
    };

    static StructurePtr rebuild(const HeldId& id);
    static bool sameProducer(const StructurePtr& a, const StructurePtr& b);
    // A standard ack of the first count ids held, which it takes out.
    static LedgerAck acknowledgeFront(Consumer& consumer, std::size_t count);

    const std::int32_t window;
    const std::size_t limit;
    std::map<std::int64_t, Consumer> consumers; // by the consumer value on the wire
    std::uint64_t early = 0;
    bool limitReached = false;
    bool limitNoticeDue = false;
};

} // namespace openwire

#endif
