/*
 * Checks what a caller asks for, then has the connection create the consumer and wraps the result.
 * The connection is held weakly and locked for each call that needs it; acknowledgement and
 * positions go straight to the session core.
 */
#include "wiresession.h"

#include "cmsexception.h"
#include "sessioncore.h"
#include "sessionhost.h"
#include "topic.h"
#include "wireconsumer.h"
#include "wiretopic.h"

namespace openwire {

WireSession::~WireSession()
{
    try {
        close();
    } catch (...) {
    }
}

cms::Topic* WireSession::createTopic(const std::string& topicName)
{
    if (topicName.empty())
        throw cms::CMSException("A topic needs a name");
    return new WireTopic(topicName);
}

cms::MessageConsumer* WireSession::createConsumer(const cms::Destination* destination)
{
    // The cast gives null both for a null pointer and for a destination that is not a cms::Topic,
    // such as a queue or a temporary topic; the message below tells the two apart.
    const auto* topic = dynamic_cast<const cms::Topic*>(destination);
    if (!topic)
        throw cms::CMSException(destination ? "Only topics can be subscribed to" : "No destination to subscribe to");
    // The locked pointer keeps the connection's core alive until the consumer has been created.
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    // The empty last argument is the subscription name and marks a plain, non-durable
    // subscription.
    return new WireConsumer(connection, core, owner->createConsumer(core, topic->getTopicName(), std::string()));
}

cms::MessageConsumer* WireSession::createDurableConsumer(const cms::Topic* destination, const std::string& name,
                                                         const std::string& selector, bool noLocal)
{
    if (!destination)
        throw cms::CMSException("No topic to subscribe to");
    // An empty name would pass on the same arguments as createConsumer and so lose the durability
    // without a word.
    if (name.empty())
        throw cms::CMSException("A durable subscription needs a name");
    if (!selector.empty() || noLocal)
        throw cms::CMSException("Durable subscriptions with a selector or noLocal are not supported");
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    return new WireConsumer(connection, core, owner->createConsumer(core, destination->getTopicName(), name));
}

cms::Session::AcknowledgeMode WireSession::getAcknowledgeMode() const
{
    return core->mode();
}

std::uint64_t WireSession::getDeliveredPosition() const
{
    return core->deliveredPosition();
}

void WireSession::acknowledgeThrough(std::uint64_t position)
{
    core->acknowledgeThrough(position);
}

void WireSession::close()
{
    // Once the connection's core is gone, there is only the session's own state left to close.
    if (auto owner = connection.lock())
        owner->closeSession(core);
    else
        core->close();
}

} // namespace openwire
