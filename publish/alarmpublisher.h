#ifndef PHAROLUX_ALARMPUBLISHER_H
#define PHAROLUX_ALARMPUBLISHER_H

#include <chrono>
#include <stdexcept>
#include <string>

namespace Pharolux {

class AlarmStateMessage;

// Sends one alarm server message to a topic over the project's own broker
// client, and returns only once the broker has passed it on to the topic.
class AlarmPublisher
{
public:
    struct Target
    {
        std::string brokerURI;
        std::string username;
        std::string password;
        // PEM file of the CAs of an ssl:// broker; empty: the system's.
        std::string caCertificates;
        std::string topic;
    };

    // Why a message was not published, in one line for people.
    class Failure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // How long a failover broker is waited for, and then its echo.
    static constexpr std::chrono::seconds patience{10};

    explicit AlarmPublisher(Target target);

    // Non-persistent, as the alarm server sends. Such a send has no answer
    // from the broker, so a consumer of the topic on the same connection waits
    // for the message to come back: once it has, subscribers of the topic have
    // been handed it. Raises Failure otherwise.
    void publish(const AlarmStateMessage& message);

private:
    Target target;
};

} // namespace Pharolux

#endif
