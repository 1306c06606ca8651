#ifndef PHAROLUX_OPENWIRE_CONSUMEROPTIONS_H
#define PHAROLUX_OPENWIRE_CONSUMEROPTIONS_H

namespace openwire {

// What the "consumer." options of a destination's name ask of the consumers
// made on it (ActiveMQ's names for them).
struct ConsumerOptions
{
    // The broker hands every message of a queue to one exclusive consumer
    // while it lives.
    bool exclusive = false;
    // Messages dispatched ahead of acknowledgement; 0: the connection's.
    int prefetchSize = 0;
    // 0 to 127; the broker prefers the consumers of the highest.
    int priority = 0;
};

} // namespace openwire

#endif
