/*
 * Attaches a listener to a consumer's shared state and detaches it on close, through the
 * connection while that exists and directly otherwise.
 */
#include "wireconsumer.h"

#include "consumercore.h"
#include "sessioncore.h"
#include "sessionhost.h"

namespace openwire {

WireConsumer::~WireConsumer()
{
    try {
        close();
    } catch (...) {
    }
}

void WireConsumer::setMessageListener(cms::MessageListener* listener)
{
    core->listener.store(listener);
    // Comes after the store, so that whoever is woken finds the new listener.
    session->wake();
    // A listener being replaced may still be running on the delivery thread.
    if (!listener)
        session->waitForDelivery();
}

cms::MessageListener* WireConsumer::getMessageListener() const
{
    return core->listener.load();
}

void WireConsumer::close()
{
    if (auto owner = connection.lock()) {
        owner->closeConsumer(session, core);
    } else {
        // Marked closed before the wait, so that the mark is already visible while a running
        // delivery finishes.
        core->closed.store(true);
        session->waitForDelivery();
    }
}

} // namespace openwire
