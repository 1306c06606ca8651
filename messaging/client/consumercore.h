#ifndef PHAROLUX_OPENWIRE_CONSUMERCORE_H
#define PHAROLUX_OPENWIRE_CONSUMERCORE_H

#include "consumeroptions.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace cms {
class MessageListener;
}

namespace openwire {

// The state of one subscription to a topic or a queue, shared by the consumer handle, its
// session and the connection (which routes dispatched messages to it).
struct ConsumerCore
{
    ConsumerCore(std::int64_t sessionValue, std::int64_t value, const std::string& topicName,
                 const std::string& subscriptionName)
        : sessionValue(sessionValue)
        , value(value)
        , topicName(topicName)
        , subscriptionName(subscriptionName)
    {
    }

    const std::int64_t sessionValue;
    // Its id on the wire; a new one when the broker closed the consumer and
    // it was subscribed again (changed under the connection's mutex).
    std::atomic<std::int64_t> value;
    const std::string topicName;        // UTF-8; the queue's name for a queue
    const std::string subscriptionName; // UTF-8; empty unless durable
    // Set before it is registered.
    bool queue = false;
    ConsumerOptions options;
    std::atomic<cms::MessageListener*> listener{nullptr};
    std::atomic<bool> closed{false};
};

} // namespace openwire

#endif
