#ifndef PHAROLUX_OPENWIRE_DISPATCHDECODER_H
#define PHAROLUX_OPENWIRE_DISPATCHDECODER_H

#include "datastructure.h"
#include "decodedmessage.h"
#include "marshaller.h"
#include "messagedecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace openwire {

class ByteReader;
class DecodeBudget;

// What a client takes from a message dispatch that carries a message.
struct DispatchContent
{
    StructurePtr consumerId;
    StructurePtr destination; // the dispatch's, else the message's own
    StructurePtr messageId;
    DecodedMessage message;
    std::string refusal; // why the message does not decode; empty when it does
};

// Reads the message dispatches of the usual shape straight from the frame,
// without the generic structures of the message: the same results as
// Marshaller::decodeFrame followed by MessageDecoder::decode, for a fraction
// of the allocations. The ids that repeat in every message of a consumer (its
// consumer id, the producer's id, the destination) are made once and shared
// while their bytes stay the same. Anything else (another shape, a frame
// that does not decode) is left to the generic path. Keeps state: one per
// link, made from its marshaller so as to share its marshal cache, and used
// by its reader alone.
class DispatchDecoder
{
public:
    explicit DispatchDecoder(int version);
    // For a link's frames: its version, and its marshal cache if it has one.
    explicit DispatchDecoder(const Marshaller& link);

    // False when the frame (without its size prefix) is left to the generic
    // path; content is then undefined. True when it decoded: content holds
    // the ids and either the message or the reason it was refused (a body
    // over the limits or not decodable, as MessageDecoder says).
    bool decode(const void* data, std::size_t size, const MessageLimits& limits, DispatchContent& content);

private:
    // An id or destination made from these bytes (its type byte first).
    struct Cached
    {
        std::string bytes;
        StructurePtr structure;
    };

    // A flat object: an id of idType or (idType 0) a destination, or null;
    // the cached one while the bytes match. Other types throw to the caller.
    StructurePtr flatObject(ByteReader& reader, const unsigned char* end, std::uint8_t idType, DecodeBudget& budget,
                            Cached* cache);
    // The same for a field the broker may send through the marshal cache.
    StructurePtr cachedObject(ByteReader& reader, const unsigned char* end, std::uint8_t idType,
                              DecodeBudget& budget, Cached* cache);
    void requireNullCached(ByteReader& reader);
    StructurePtr messageId(ByteReader& reader, const unsigned char* end, DecodeBudget& budget);

    const Marshaller wire;
    Cached consumerIds;
    Cached dispatchDestinations;
    Cached messageDestinations;
    Cached producerIds;
};

} // namespace openwire

#endif
