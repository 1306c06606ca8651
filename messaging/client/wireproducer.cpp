#include "wireproducer.h"

#include "cmsexception.h"
#include "message.h"
#include "producedmessage.h"
#include "producercore.h"
#include "sessionhost.h"

namespace openwire {

namespace {

void checkDeliveryMode(int mode)
{
    if (mode != cms::Message::PERSISTENT && mode != cms::Message::NON_PERSISTENT)
        throw cms::CMSException("Unknown delivery mode " + std::to_string(mode));
}

void checkPriority(int priority)
{
    if (priority < 0 || priority > 9)
        throw cms::CMSException("A message priority is 0 to 9, not " + std::to_string(priority));
}

void checkTimeToLive(long long milliseconds)
{
    if (milliseconds < 0)
        throw cms::CMSException("A time to live cannot be negative: " + std::to_string(milliseconds));
}

} // namespace

WireProducer::~WireProducer()
{
    try {
        close();
    } catch (...) {
    }
}

void WireProducer::send(cms::Message* message)
{
    send(message, deliveryMode.load(), priority.load(), timeToLive.load());
}

void WireProducer::send(cms::Message* message, int mode, int messagePriority, long long messageTimeToLive)
{
    checkDeliveryMode(mode);
    checkPriority(messagePriority);
    checkTimeToLive(messageTimeToLive);
    if (!message)
        throw cms::CMSException("No message to send");
    auto* produced = dynamic_cast<ProducedMessage*>(message);
    if (!produced)
        throw cms::CMSException("Only a message made by a session of this connection library can be sent");
    if (core->closed.load())
        throw cms::CMSException("The producer is closed");
    auto owner = connection.lock();
    if (!owner)
        throw cms::CMSException("The connection is closed");
    ProducedMessage::Stamp stamp = owner->sendMessage(core, *produced, mode == cms::Message::PERSISTENT,
                                                      messagePriority, messageTimeToLive);
    stamp.destination = destination;
    produced->stamp(stamp);
}

void WireProducer::setDeliveryMode(int mode)
{
    checkDeliveryMode(mode);
    deliveryMode.store(mode);
}

void WireProducer::setTimeToLive(long long milliseconds)
{
    checkTimeToLive(milliseconds);
    timeToLive.store(milliseconds);
}

void WireProducer::setPriority(int value)
{
    checkPriority(value);
    priority.store(value);
}

void WireProducer::close()
{
    if (auto owner = connection.lock())
        owner->closeProducer(core);
    else
        core->closed.store(true);
}

} // namespace openwire
