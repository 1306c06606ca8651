#ifndef PHAROLUX_CMS_SESSION_H
#define PHAROLUX_CMS_SESSION_H

#include <cstdint>
#include <string>

namespace cms {

class Destination;
class MapMessage;
class MessageConsumer;
class MessageProducer;
class Queue;
class TextMessage;
class Topic;

class Session
{
public:
    enum AcknowledgeMode {
        AUTO_ACKNOWLEDGE, DUPS_OK_ACKNOWLEDGE, CLIENT_ACKNOWLEDGE, SESSION_TRANSACTED, INDIVIDUAL_ACKNOWLEDGE
    };

    virtual ~Session() {}
    // The caller owns the returned objects.
    //
    // A name may carry destination options as ActiveMQ's clients take them,
    // "NAME?consumer.exclusive=true&consumer.prefetchSize=1&consumer.priority=5":
    // they are no part of the destination's name and apply to the consumers
    // made on it (exclusive: the broker hands every message of a queue to
    // one consumer while it lives; prefetchSize: messages dispatched ahead
    // of acknowledgement, at least 1; priority: 0 to 127, the consumer of
    // the highest the broker prefers). Any other option, or a bad value,
    // raises CMSException naming it.
    virtual Topic* createTopic(const std::string& topicName) = 0;
    virtual Queue* createQueue(const std::string& queueName) = 0;
    // A topic or a queue made by this library.
    virtual MessageConsumer* createConsumer(const Destination* destination) = 0;
    // For a topic or a queue made by this library; CMS's producer without a
    // destination is not supported (null raises CMSException).
    virtual MessageProducer* createProducer(const Destination* destination) = 0;
    // Messages to fill and send; not bound to this session's producers.
    virtual MapMessage* createMapMessage() = 0;
    virtual TextMessage* createTextMessage() = 0;
    virtual TextMessage* createTextMessage(const std::string& text) = 0;
    // A durable subscription named name under the connection's client id:
    // the broker keeps the topic's messages for it while no consumer is
    // there. Selectors and noLocal are not supported (an empty selector and
    // false only).
    virtual MessageConsumer* createDurableConsumer(const Topic* destination, const std::string& name,
                                                   const std::string& selector, bool noLocal = false) = 0;
    virtual AcknowledgeMode getAcknowledgeMode() const = 0;

    // Not part of CMS: acknowledgement by position, for CLIENT_ACKNOWLEDGE
    // sessions (the other modes offered, AUTO_ACKNOWLEDGE and
    // DUPS_OK_ACKNOWLEDGE, acknowledge each message once its listener has
    // returned). While messages wait for it, the broker goes on delivering.
    //
    // How many messages the session has done with since it was made, counted
    // from 1 in the order of delivery: a listener call has returned, or a
    // message that could not be taken was dropped. Callable from any thread.
    // The count moves on only after the listener has returned, so a thread
    // that reads position P under a lock that the listener takes sees
    // everything the listener calls up to P did under it.
    virtual std::uint64_t getDeliveredPosition() const = 0;
    // Acknowledges to the broker every message of the session up to and
    // including the given position that is not yet acknowledged and came over
    // the current link to the broker; a position beyond the last delivered
    // one stands for the last delivered. Messages that came over an earlier
    // link are not acknowledged: the broker delivers them again (with new
    // positions), and so do those of a consumer that the broker closed and
    // that was subscribed again. Until acknowledged, a message is delivered
    // again after a crash or a lost link (durable subscriptions); at most
    // 65,536 per consumer wait, past that the oldest are acknowledged at once
    // (said on standard error). Callable from any thread; does nothing for
    // the other modes or after close().
    virtual void acknowledgeThrough(std::uint64_t position) = 0;

    // Closes the session's consumers and producers; no delivery after it
    // returns.
    virtual void close() = 0;
};

} // namespace cms

#endif
