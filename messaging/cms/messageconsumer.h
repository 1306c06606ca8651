#ifndef PHAROLUX_CMS_MESSAGECONSUMER_H
#define PHAROLUX_CMS_MESSAGECONSUMER_H

namespace cms {

class MessageListener;

class MessageConsumer
{
public:
    virtual ~MessageConsumer() {}
    // Messages go to the listener, on the session's delivery thread, once the
    // connection is started. Null stops the delivery to this consumer.
    virtual void setMessageListener(MessageListener* listener) = 0;
    virtual MessageListener* getMessageListener() const = 0;
    // Unsubscribes; no delivery to the listener after it returns.
    virtual void close() = 0;
};

} // namespace cms

#endif
