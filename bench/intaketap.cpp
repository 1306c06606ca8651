/*
 * Subscribes to a topic and hands each message to the CMSClient first, then to the callback.
 */
#include "intaketap.h"

#include "cmsclient.h"

#include "connection.h"
#include "connectionfactory.h"
#include "messageconsumer.h"
#include "session.h"
#include "topic.h"

IntakeTap::IntakeTap(const std::string& brokerUri, const std::string& topicName, Pharolux::CMSClient& client,
                     Taken taken)
    : client(client)
    , taken(std::move(taken))
{
    std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(brokerUri));
    connection.reset(factory->createConnection(std::string(), std::string()));
    connection->start();
    session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
    topic.reset(session->createTopic(topicName));
    consumer.reset(session->createConsumer(topic.get()));
    // Comes last, since messages can reach onMessage from here on and it needs client and taken.
    consumer->setMessageListener(this);
}

IntakeTap::~IntakeTap()
{
    // Closing can throw, and an exception that left the destructor would end the program.
    try {
        session->close();
        connection->close();
    } catch (...) {
    }
}

void IntakeTap::onMessage(const cms::Message* message)
{
    client.onMessage(message);
    // A null message still reaches the client but not the callback, which takes a reference.
    if (message)
        taken(*message);
}
