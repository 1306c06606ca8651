#ifndef PHAROLUX_OPENWIRE_WIRESESSION_H
#define PHAROLUX_OPENWIRE_WIRESESSION_H

#include "session.h"

#include <memory>

namespace openwire {

class SessionHost;
class SessionCore;

class WireSession : public cms::Session
{
public:
    WireSession(std::weak_ptr<SessionHost> connection, std::shared_ptr<SessionCore> core)
        : connection(std::move(connection))
        , core(std::move(core))
    {
    }
    ~WireSession() override;

    cms::Topic* createTopic(const std::string& topicName) override;
    cms::Queue* createQueue(const std::string& queueName) override;
    cms::MessageConsumer* createConsumer(const cms::Destination* destination) override;
    cms::MessageProducer* createProducer(const cms::Destination* destination) override;
    cms::MapMessage* createMapMessage() override;
    cms::TextMessage* createTextMessage() override;
    cms::TextMessage* createTextMessage(const std::string& text) override;
    cms::MessageConsumer* createDurableConsumer(const cms::Topic* destination, const std::string& name,
                                                const std::string& selector, bool noLocal) override;
    AcknowledgeMode getAcknowledgeMode() const override;
    std::uint64_t getDeliveredPosition() const override;
    void acknowledgeThrough(std::uint64_t position) override;
    void close() override;

private:
    // Weak, so that a forgotten session does not keep the connection's core alive.
    std::weak_ptr<SessionHost> connection;
    // Shared with the consumers made here, which may outlive this object.
    std::shared_ptr<SessionCore> core;
};

} // namespace openwire

#endif
