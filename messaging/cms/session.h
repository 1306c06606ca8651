#ifndef PHAROLUX_CMS_SESSION_H
#define PHAROLUX_CMS_SESSION_H

#include <string>

namespace cms {

class Destination;
class MessageConsumer;
class Topic;

class Session
{
public:
    enum AcknowledgeMode {
        AUTO_ACKNOWLEDGE, DUPS_OK_ACKNOWLEDGE, CLIENT_ACKNOWLEDGE, SESSION_TRANSACTED, INDIVIDUAL_ACKNOWLEDGE
    };

    virtual ~Session() {}
    // The caller owns the returned objects.
    virtual Topic* createTopic(const std::string& topicName) = 0;
    virtual MessageConsumer* createConsumer(const Destination* destination) = 0;
    // A durable subscription named name under the connection's client id:
    // the broker keeps the topic's messages for it while no consumer is
    // there. Selectors and noLocal are not supported (an empty selector and
    // false only).
    virtual MessageConsumer* createDurableConsumer(const Topic* destination, const std::string& name,
                                                   const std::string& selector, bool noLocal = false) = 0;
    virtual AcknowledgeMode getAcknowledgeMode() const = 0;
    // Closes the session's consumers; no delivery after it returns.
    virtual void close() = 0;
};

} // namespace cms

#endif
