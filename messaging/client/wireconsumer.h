/*
 * Declares the caller's handle on a subscription; destroying it closes the consumer. The state
 * itself is shared with the layers below, so it does not vanish with the handle.
 */
#ifndef PHAROLUX_OPENWIRE_WIRECONSUMER_H
#define PHAROLUX_OPENWIRE_WIRECONSUMER_H

#include "messageconsumer.h"

#include <memory>

namespace openwire {

class SessionHost;
struct ConsumerCore;
class SessionCore;

class WireConsumer : public cms::MessageConsumer
{
public:
    WireConsumer(std::weak_ptr<SessionHost> connection, std::shared_ptr<SessionCore> session,
                 std::shared_ptr<ConsumerCore> core)
        : connection(std::move(connection))
        , session(std::move(session))
        , core(std::move(core))
    {
    }
    ~WireConsumer() override;

    void setMessageListener(cms::MessageListener* listener) override;
    cms::MessageListener* getMessageListener() const override;
    void close() override;

private:
    std::weak_ptr<SessionHost> connection;
    // A strong reference, so waking and waiting still work after the WireSession that made this
    // consumer has been deleted.
    std::shared_ptr<SessionCore> session;
    std::shared_ptr<ConsumerCore> core;
};

} // namespace openwire

#endif
