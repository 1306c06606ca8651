/*
 * Publishes one message by a full round trip: connect, subscribe to the topic, send to it, then
 * wait until the message returns. One EchoWatch listens to both the consumer and the connection,
 * and its outcome decides whether publish returns or throws. A CMSException while connecting,
 * setting up or sending becomes a Failure with a text for people. Only the target is kept between
 * calls.
 */
#include "alarmpublisher.h"

#include "alarmstatemessage.h"
#include "echowatch.h"

#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "library.h"
#include "mapmessage.h"
#include "message.h"
#include "messageconsumer.h"
#include "messageproducer.h"
#include "session.h"
#include "topic.h"

#include <memory>
#include <utility>

namespace Pharolux {

namespace {

using Clock = std::chrono::steady_clock;

// The last cause is the one closest to the fault (a refused login, say).
std::string reasonOf(const cms::CMSException& exception)
{
    std::string reason = exception.getMessage();
    if (!exception.getCauses().empty())
        reason += " (" + exception.getCauses().back() + ")";
    return reason;
}

} // namespace

// Inside the brackets the name means the parameter, which hides the member, so the argument is
// moved into the member.
AlarmPublisher::AlarmPublisher(Target target)
    : target(std::move(target))
{
}

void AlarmPublisher::publish(const AlarmStateMessage& message)
{
    cms::Library::initializeLibrary();
    std::unique_ptr<cms::ConnectionFactory> factory;
    try {
        factory.reset(cms::ConnectionFactory::createCMSConnectionFactory(target.brokerURI));
    } catch (const cms::CMSException& exception) {
        throw Failure("the broker URI " + target.brokerURI + " is not usable: " + reasonOf(exception));
    }
    factory->setTrustedCertificates(target.caCertificates);
    // Failover would wait for its broker for ever.
    const Clock::time_point connectDeadline = Clock::now() + patience;
    factory->setConnectCancellation([connectDeadline] { return Clock::now() >= connectDeadline; });

    // Outlives the connection, which calls it until it is closed.
    EchoWatch watch;
    std::unique_ptr<cms::Connection> connection;
    try {
        connection.reset(factory->createConnection(target.username, target.password, ""));
    } catch (const cms::CMSException& exception) {
        // The clock picks the text: past the deadline it names the 10 s of patience, with the last
        // cause if there is one; before it, the error itself is the reason.
        if (Clock::now() >= connectDeadline)
            throw Failure("no connection to the message broker " + target.brokerURI + " within "
                          + std::to_string(patience.count()) + " s"
                          + (exception.getCauses().empty() ? std::string() : " (" + exception.getCauses().back() + ")"));
        throw Failure(reasonOf(exception));
    }
    // Set before the session exists, so that a link lost during the setup is already on record
    // when the wait begins.
    connection->setExceptionListener(&watch);

    // Declared after the connection and therefore destroyed before it, the producer first and the
    // session last.
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> echoes;
    std::unique_ptr<cms::MessageProducer> producer;
    try {
        session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        topic.reset(session->createTopic(target.topic));
        // Subscribed before the send: the broker has taken the subscription
        // once this returns, so the message cannot pass it by.
        echoes.reset(session->createConsumer(topic.get()));
        echoes->setMessageListener(&watch);
        producer.reset(session->createProducer(topic.get()));
        producer->setDeliveryMode(cms::Message::NON_PERSISTENT);
        connection->start();
    } catch (const cms::CMSException& exception) {
        connection->close();
        throw Failure(reasonOf(exception) + "; nothing was sent");
    }

    std::string messageId;
    try {
        std::unique_ptr<cms::MapMessage> map(session->createMapMessage());
        for (const auto& item : message.items())
            map->setString(item.first, item.second);
        producer->send(map.get());
        // Read after the send, which assigns the id. The echo can be quicker on its own thread, so
        // the watch collects ids instead of being told which one to expect.
        messageId = map->getCMSMessageID();
    } catch (const cms::CMSException& exception) {
        connection->close();
        // Does not claim that nothing was sent, since the exception may come from the send itself.
        throw Failure(reasonOf(exception));
    }

    // A fresh deadline: time spent connecting does not count against the echo, so the two waits
    // together can take about 20 s.
    const EchoWatch::Outcome outcome = watch.waitFor(messageId, Clock::now() + patience);
    connection->close();
    switch (outcome) {
    case EchoWatch::Outcome::Echoed:
        return;
    case EchoWatch::Outcome::LinkLost:
        // Sent but unconfirmed, as with the timeout below: a caller that simply tries again may
        // publish the message twice.
        throw Failure(watch.linkFailure() + "; the message was sent, but the broker may or may not have published it");
    case EchoWatch::Outcome::TimedOut:
        break;
    }
    throw Failure("the message was sent to topic " + target.topic + ", but it did not come back from the broker within "
                  + std::to_string(patience.count()) + " s: the broker may or may not have published it");
}

} // namespace Pharolux
