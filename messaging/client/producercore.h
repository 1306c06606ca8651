#ifndef PHAROLUX_OPENWIRE_PRODUCERCORE_H
#define PHAROLUX_OPENWIRE_PRODUCERCORE_H

#include <atomic>
#include <cstdint>
#include <string>

namespace openwire {

// The state of one producer, shared by its handle and the connection (which
// announces it again on every new link).
struct ProducerCore
{
    ProducerCore(std::int64_t sessionValue, std::int64_t value, std::uint8_t destinationType,
                 const std::string& destinationName)
        : sessionValue(sessionValue)
        , value(value)
        , destinationType(destinationType)
        , destinationName(destinationName)
    {
    }

    const std::int64_t sessionValue;
    const std::int64_t value;
    const std::uint8_t destinationType; // Type::Queue or Type::Topic
    const std::string destinationName;  // UTF-8, without options
    // The last message's place in the producer's sequence: part of its id.
    std::atomic<std::int64_t> sequence{0};
    std::atomic<bool> closed{false};
};

} // namespace openwire

#endif
