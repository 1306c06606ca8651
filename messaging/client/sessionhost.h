#ifndef PHAROLUX_OPENWIRE_SESSIONHOST_H
#define PHAROLUX_OPENWIRE_SESSIONHOST_H

#include "consumeroptions.h"
#include "producedmessage.h"

#include <memory>
#include <string>

namespace openwire {

struct ConsumerCore;
struct ProducerCore;
class SessionCore;

// What the session, consumer and producer handles need of the connection
// they were made by: subscribing, producing, and closing consumers,
// producers and sessions with the broker. The connection core implements
// it, so that a handle needs nothing else of it.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    // On a queue or a topic; with a subscription name (topics only) the
    // subscription is durable.
    virtual std::shared_ptr<ConsumerCore> createConsumer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                         const std::string& name, const ConsumerOptions& options,
                                                         const std::string& subscriptionName) = 0;
    virtual void closeConsumer(const std::shared_ptr<SessionCore>& session,
                               const std::shared_ptr<ConsumerCore>& consumer) = 0;
    virtual void closeSession(const std::shared_ptr<SessionCore>& session) = 0;

    virtual std::shared_ptr<ProducerCore> createProducer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                         const std::string& name) = 0;
    // Sends the message as cms::MessageProducer::send says; returns the
    // headers it was sent with (all but the destination).
    virtual ProducedMessage::Stamp sendMessage(const std::shared_ptr<ProducerCore>& producer,
                                               const ProducedMessage& message, bool persistent, int priority,
                                               long long timeToLive) = 0;
    virtual void closeProducer(const std::shared_ptr<ProducerCore>& producer) = 0;
};

} // namespace openwire

#endif
