#ifndef PHAROLUX_CMS_MESSAGEPRODUCER_H
#define PHAROLUX_CMS_MESSAGEPRODUCER_H

namespace cms {

class Message;

// Sends messages to the destination it was made for. Defaults as in CMS:
// PERSISTENT, priority 4, time to live 0 (never expires).
class MessageProducer
{
public:
    virtual ~MessageProducer() {}

    // Sends with the producer's delivery mode, priority and time to live,
    // and sets the message's id, destination, delivery mode, priority,
    // timestamp and expiration as CMS does. A persistent message is sent
    // when the broker has said it took it (kept it, where it keeps messages);
    // its refusal, or no answer within 10 s, raises CMSException with the
    // broker's reason. A non-persistent one is sent once it is written to
    // the link. Unlike CMS under failover, which blocks until the broker is
    // back, a send while the link is down raises CMSException at once: the
    // caller decides whether to try again.
    virtual void send(Message* message) = 0;
    virtual void send(Message* message, int deliveryMode, int priority, long long timeToLive) = 0;

    // Message::PERSISTENT or Message::NON_PERSISTENT; another value raises
    // CMSException.
    virtual void setDeliveryMode(int mode) = 0;
    virtual int getDeliveryMode() const = 0;
    // Milliseconds from the send until the broker drops the message
    // undelivered; 0: never. A negative value raises CMSException.
    virtual void setTimeToLive(long long milliseconds) = 0;
    virtual long long getTimeToLive() const = 0;
    // 0 (lowest) to 9; another value raises CMSException.
    virtual void setPriority(int priority) = 0;
    virtual int getPriority() const = 0;

    // Removes the producer at the broker; a send after it raises.
    virtual void close() = 0;
};

} // namespace cms

#endif
