#ifndef PHAROLUX_TESTS_MESSAGECOLLECTOR_H
#define PHAROLUX_TESTS_MESSAGECOLLECTOR_H

#include "message.h"
#include "messagelistener.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PharoluxTest {

// Keeps a copy of every message a consumer receives, with when it came.
class MessageCollector : public cms::MessageListener
{
public:
    using Clock = std::chrono::steady_clock;

    struct Received
    {
        std::unique_ptr<cms::Message> message;
        Clock::time_point at;
        // The text of a text message, else empty.
        std::string text;
    };

    void onMessage(const cms::Message* message) override;

    // False when fewer than count have come when the time is up.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t count();
    // The texts of the text messages, in the order they came.
    std::vector<std::string> texts();
    // When the first message with this text came; false when none did.
    bool arrival(const std::string& text, Clock::time_point& at);
    // A copy of the message at the place (in the order they came).
    std::unique_ptr<cms::Message> at(std::size_t index);
    bool redelivered(const std::string& text);

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> received;
};

} // namespace PharoluxTest

#endif
