#ifndef PHAROLUX_OPENWIRE_WIREPRODUCER_H
#define PHAROLUX_OPENWIRE_WIREPRODUCER_H

#include "messageproducer.h"

#include <atomic>
#include <memory>

namespace cms {
class Destination;
}

namespace openwire {

class SessionHost;
struct ProducerCore;

class WireProducer : public cms::MessageProducer
{
public:
    WireProducer(std::weak_ptr<SessionHost> connection, std::shared_ptr<ProducerCore> core,
                 std::shared_ptr<const cms::Destination> destination)
        : connection(std::move(connection))
        , core(std::move(core))
        , destination(std::move(destination))
    {
    }
    ~WireProducer() override;

    void send(cms::Message* message) override;
    void send(cms::Message* message, int deliveryMode, int priority, long long timeToLive) override;
    void setDeliveryMode(int mode) override;
    int getDeliveryMode() const override { return deliveryMode.load(); }
    void setTimeToLive(long long milliseconds) override;
    long long getTimeToLive() const override { return timeToLive.load(); }
    void setPriority(int value) override;
    int getPriority() const override { return priority.load(); }
    void close() override;

private:
    std::weak_ptr<SessionHost> connection;
    std::shared_ptr<ProducerCore> core;
    std::shared_ptr<const cms::Destination> destination;
    std::atomic<int> deliveryMode{0}; // cms::Message::PERSISTENT
    std::atomic<int> priority{4};
    std::atomic<long long> timeToLive{0};
};

} // namespace openwire

#endif
