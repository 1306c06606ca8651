#ifndef PHAROLUX_BENCH_INTAKETAP_H
#define PHAROLUX_BENCH_INTAKETAP_H

#include "messagelistener.h"

#include <functional>
#include <memory>
#include <string>

namespace cms {
class Connection;
class Message;
class MessageConsumer;
class Session;
class Topic;
}

namespace Pharolux {
class CMSClient;
}

// The daemon's alarm intake with a stop watch at its end: a subscription made
// exactly as CMSClient makes its own (same library, an auto-acknowledging
// session, a plain topic consumer) whose listener hands every message to a
// CMSClient's onMessage, as the delivery thread does in the daemon, and then
// tells the bench that the message is in the status map.
//
// The CMSClient itself is subscribed to another, silent topic, so that every
// message goes through the map once.
class IntakeTap : public cms::MessageListener
{
public:
    // Called on the delivery thread after the CMSClient has taken the message.
    using Taken = std::function<void(const cms::Message& message)>;

    IntakeTap(const std::string& brokerUri, const std::string& topicName, Pharolux::CMSClient& client, Taken taken);
    ~IntakeTap() override;

    IntakeTap(const IntakeTap&) = delete;
    IntakeTap& operator=(const IntakeTap&) = delete;

    void onMessage(const cms::Message* message) override;

private:
    Pharolux::CMSClient& client;
    Taken taken;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

#endif
