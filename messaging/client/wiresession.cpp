#include "wiresession.h"

#include "cmsexception.h"
#include "destinationname.h"
#include "outgoingmapmessage.h"
#include "outgoingtextmessage.h"
#include "producercore.h"
#include "sessioncore.h"
#include "sessionhost.h"
#include "topic.h"
#include "wireconsumer.h"
#include "wireproducer.h"
#include "wirequeue.h"
#include "wiretopic.h"

namespace openwire {

WireSession::~WireSession()
{
    try {
        close();
    } catch (...) {
    }
}

namespace {

// The kind, name and consumer options of a destination to consume from or
// produce to; false for a kind this library does not serve.
bool target(const cms::Destination& destination, bool& queue, std::string& name, ConsumerOptions& options)
{
    if (const auto* topic = dynamic_cast<const WireTopic*>(&destination)) {
        queue = false;
        name = topic->getTopicName();
        options = topic->consumerOptions();
    } else if (const auto* wireQueue = dynamic_cast<const WireQueue*>(&destination)) {
        queue = true;
        name = wireQueue->getQueueName();
        options = wireQueue->consumerOptions();
    } else if (const auto* otherTopic = dynamic_cast<const cms::Topic*>(&destination)) {
        queue = false;
        name = otherTopic->getTopicName();
    } else if (const auto* otherQueue = dynamic_cast<const cms::Queue*>(&destination)) {
        queue = true;
        name = otherQueue->getQueueName();
    } else {
        return false;
    }
    return true;
}

} // namespace

cms::Topic* WireSession::createTopic(const std::string& topicName)
{
    if (topicName.empty())
        throw cms::CMSException("A topic needs a name");
    const DestinationName parsed = DestinationName::parse(topicName);
    return new WireTopic(parsed.physicalName(), parsed.consumerOptions());
}

cms::Queue* WireSession::createQueue(const std::string& queueName)
{
    if (queueName.empty())
        throw cms::CMSException("A queue needs a name");
    const DestinationName parsed = DestinationName::parse(queueName);
    return new WireQueue(parsed.physicalName(), parsed.consumerOptions());
}

cms::MessageConsumer* WireSession::createConsumer(const cms::Destination* destination)
{
    bool queue = false;
    std::string name;
    ConsumerOptions options;
    if (!destination || !target(*destination, queue, name, options))
        throw cms::CMSException(destination ? "Only topics and queues can be consumed from"
                                            : "No destination to subscribe to");
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    return new WireConsumer(connection, core, owner->createConsumer(core, queue, name, options, std::string()));
}

cms::MessageProducer* WireSession::createProducer(const cms::Destination* destination)
{
    bool queue = false;
    std::string name;
    ConsumerOptions options;
    if (!destination)
        throw cms::CMSException("A producer without a destination is not supported");
    if (!target(*destination, queue, name, options))
        throw cms::CMSException("Only topics and queues can be produced to");
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    std::shared_ptr<const cms::Destination> copy(destination->clone());
    return new WireProducer(connection, owner->createProducer(core, queue, name), std::move(copy));
}

cms::MapMessage* WireSession::createMapMessage()
{
    return new OutgoingMapMessage;
}

cms::TextMessage* WireSession::createTextMessage()
{
    return new OutgoingTextMessage;
}

cms::TextMessage* WireSession::createTextMessage(const std::string& text)
{
    return new OutgoingTextMessage(text);
}

cms::MessageConsumer* WireSession::createDurableConsumer(const cms::Topic* destination, const std::string& name,
                                                         const std::string& selector, bool noLocal)
{
    if (!destination)
        throw cms::CMSException("No topic to subscribe to");
    if (name.empty())
        throw cms::CMSException("A durable subscription needs a name");
    if (!selector.empty() || noLocal)
        throw cms::CMSException("Durable subscriptions with a selector or noLocal are not supported");
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    ConsumerOptions options;
    if (const auto* topic = dynamic_cast<const WireTopic*>(destination))
        options = topic->consumerOptions();
    return new WireConsumer(connection, core,
                            owner->createConsumer(core, false, destination->getTopicName(), options, name));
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
