#ifndef PHAROLUX_OPENWIRE_SESSIONHOST_H
#define PHAROLUX_OPENWIRE_SESSIONHOST_H

#include <memory>
#include <string>

namespace openwire {

struct ConsumerCore;
class SessionCore;

// What the session and consumer handles need of the connection they were
// made by: subscribing, and closing consumers and sessions with the broker.
// The connection core implements it, so that a handle needs nothing else of
// it.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    // With a subscription name the subscription is durable.
    virtual std::shared_ptr<ConsumerCore> createConsumer(const std::shared_ptr<SessionCore>& session,
                                                         const std::string& topicName,
                                                         const std::string& subscriptionName) = 0;
    virtual void closeConsumer(const std::shared_ptr<SessionCore>& session,
                               const std::shared_ptr<ConsumerCore>& consumer) = 0;
    virtual void closeSession(const std::shared_ptr<SessionCore>& session) = 0;
};

} // namespace openwire

#endif
