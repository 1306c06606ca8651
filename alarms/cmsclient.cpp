#include "cmsclient.h"

#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "alarmstatusentry.h"

#include "connection.h"
#include "connectionfactory.h"
#include "library.h"
#include "mapmessage.h"
#include "messageconsumer.h"
#include "session.h"
#include "topic.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace Pharolux {

CMSClient::CMSClient(AlarmServerConnector& connector)
    : connector(connector)
    , connection(nullptr)
    , session(nullptr)
    , topic(nullptr)
    , consumer(nullptr)
{
    try {
        cms::Library::initializeLibrary();
    } catch (std::runtime_error& exception) {
        std::cerr << "Runtime error while initializing ActiveMQCPP library!" << std::endl;
        std::cerr << exception.what() << std::endl;
        throw;
    }

    // Everything below must give the library back if it fails: a failed
    // construction never reaches the destructor.
    try {
        const std::string brokerURI = AlarmConfiguration::instance()->getActiveMQURI();

        try {
            // The factory serves only to make the connection.
            std::unique_ptr<cms::ConnectionFactory> factory(
                cms::ConnectionFactory::createCMSConnectionFactory(brokerURI));
            const std::string password = AlarmConfiguration::instance()->getActiveMQPassword();
            const std::string username = AlarmConfiguration::instance()->getActiveMQUsername();
            connection = factory->createConnection(username, password);
        } catch (cms::CMSException& exception) {
            std::cerr << "Cannot create CMS connection!" << std::endl;
            std::cerr << exception.getMessage() << std::endl;
            exception.printStackTrace();
            connection = nullptr;
            throw;
        }

        try {
            connection->start();
            connection->setExceptionListener(this);
        } catch (...) {
            closeAndRelease();
            throw;
        }

        try {
            session = connection->createSession(cms::Session::AUTO_ACKNOWLEDGE);
            topic = session->createTopic(AlarmConfiguration::instance()->getActiveMQTopicName());
            consumer = session->createConsumer(topic);
            consumer->setMessageListener(this);
        } catch (cms::CMSException& exception) {
            std::cerr << "Cannot create CMS session/topic!" << std::endl;
            std::cerr << exception.getMessage() << std::endl;
            exception.printStackTrace();
            closeAndRelease();
            throw;
        }
    } catch (...) {
        cms::Library::shutdownLibrary();
        throw;
    }
}

CMSClient::~CMSClient()
{
    closeAndRelease();
    try {
        cms::Library::shutdownLibrary();
    } catch (...) {
    }
}

void CMSClient::closeAndRelease()
{
    if (session) {
        try {
            session->close();
        } catch (...) {
        }
    }
    if (connection) {
        try {
            connection->close();
        } catch (...) {
        }
    }
    delete consumer;
    delete topic;
    delete session;
    delete connection;
    consumer = nullptr;
    topic = nullptr;
    session = nullptr;
    connection = nullptr;
}

void CMSClient::onMessage(const cms::Message* message)
{
    // One bad message must neither end the daemon nor stop later deliveries.
    try {
        if (!message)
            return;
        const auto* mapMessage = dynamic_cast<const cms::MapMessage*>(message);
        if (!mapMessage)
            return;
        if (!mapMessage->itemExists("TEXT") || mapMessage->getString("TEXT") != "STATE")
            return;
        if (!mapMessage->itemExists("NAME") || !mapMessage->itemExists("SEVERITY")
            || !mapMessage->itemExists("STATUS"))
            return;

        std::string name = mapMessage->getString("NAME");
        static const std::string scheme = "epics://";
        const std::string::size_type position = name.find(scheme);
        if (position != std::string::npos)
            name.erase(position, scheme.size());
        const std::string status = mapMessage->getString("STATUS");
        const std::string severity = mapMessage->getString("SEVERITY");

        AlarmStatusEntry entry(name, severity, status);
        connector.notifyStatusChange(entry);
    } catch (cms::CMSException& exception) {
        std::cerr << "Alarm message dropped: " << exception.getMessage() << std::endl;
    } catch (std::exception& exception) {
        std::cerr << "Alarm message dropped: " << exception.what() << std::endl;
    } catch (...) {
        std::cerr << "Alarm message dropped: unknown exception" << std::endl;
    }
}

void CMSClient::onException(const cms::CMSException& exception)
{
    exception.printStackTrace();
}

} // namespace Pharolux
