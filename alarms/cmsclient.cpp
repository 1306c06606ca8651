#include "cmsclient.h"

#include "alarmacknowledger.h"
#include "alarmintake.h"
#include "alarmstatusentry.h"
#include "noticetext.h"
#include "pairlink.h"
#include "stoprequest.h"

#include "connection.h"
#include "connectionfactory.h"
#include "library.h"
#include "mapmessage.h"
#include "messageconsumer.h"
#include "session.h"
#include "topic.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace Pharolux {

namespace {

// This run of the daemon among all runs of the pair's instances: a restarted
// instance must not take its former run's heartbeats for its own.
std::string runName()
{
    std::random_device random;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return std::to_string(getpid()) + "-" + std::to_string(millis) + "-" + std::to_string(random());
}

} // namespace

CMSClient::CMSClient(AlarmIntake& intake)
    : CMSClient(intake, AlarmSettings::fromConfiguration())
{
}

CMSClient::CMSClient(AlarmIntake& intake, const AlarmSettings& settings, WhenLost whenLost)
    : intake(intake)
    , connection(nullptr)
    , session(nullptr)
    , topic(nullptr)
    , consumer(nullptr)
    , whenLost(whenLost)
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
        const std::string& brokerURI = settings.brokerURI;
        durable = settings.durable;

        try {
            // The factory serves only to make the connection.
            std::unique_ptr<cms::ConnectionFactory> factory(
                cms::ConnectionFactory::createCMSConnectionFactory(brokerURI));
            // A stop signal ends the wait for a broker at start.
            factory->setConnectCancellation([] { return StopRequest::isRaised(); });
            // The CAs an ssl:// broker's certificate must chain to; empty: the system's.
            factory->setTrustedCertificates(settings.caCertificates);
            // The broker keeps a durable subscription under the client id.
            const std::string clientId = durable ? settings.clientId : "";
            connection = factory->createConnection(settings.username, settings.password, clientId);
        } catch (cms::CMSException& exception) {
            connection = nullptr;
            if (StopRequest::isRaised())
                throw; // asked to stop: no failure to report
            std::cerr << "Cannot create CMS connection!" << std::endl;
            std::cerr << exception.getMessage() << std::endl;
            exception.printStackTrace();
            throw;
        }

        try {
            connection->start();
            connection->setExceptionListener(this);
            connection->setTransportListener(this);
        } catch (...) {
            closeAndRelease();
            throw;
        }

        try {
            session = connection->createSession(durable ? cms::Session::CLIENT_ACKNOWLEDGE
                                                        : cms::Session::AUTO_ACKNOWLEDGE);
            topic = session->createTopic(settings.topic);
            if (durable)
                consumer = session->createDurableConsumer(topic, settings.subscriptionName, std::string());
            else
                consumer = session->createConsumer(topic);
            consumer->setMessageListener(this);
            if (settings.inPair())
                pair = std::make_unique<PairLink>(*connection, settings, runName());
            if (settings.acknowledgeFromNotification)
                acknowledgements = std::make_unique<AlarmAcknowledger>(*connection, settings);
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
    // Their threads send over the connection.
    pair.reset();
    acknowledgements.reset();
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
    // Marked once the message has been taken in, so that whoever sees the
    // mark also sees what the message did to the status map.
    struct Arrival
    {
        std::atomic<long>& time;
        ~Arrival() { time.store(static_cast<long>(std::time(nullptr))); }
    } arrival{lastMessageTime};
    // One bad message must neither end the daemon nor stop later deliveries.
    try {
        if (!message)
            return;
        const auto* mapMessage = dynamic_cast<const cms::MapMessage*>(message);
        if (!mapMessage)
            return;
        // The alarm server says STATE_MAINTENANCE while an operator has put it
        // in maintenance mode, which changes only how it treats INVALID
        // severities: the states are states all the same, acknowledgements
        // and clears included.
        if (!mapMessage->itemExists("TEXT"))
            return;
        const std::string text = mapMessage->getString("TEXT");
        if (text != "STATE" && text != "STATE_MAINTENANCE")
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
        intake.notifyStatusChange(entry);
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
    // Called once, when the broker is lost for good.
    exception.printStackTrace();
    long since = 0;
    const long now = static_cast<long>(std::time(nullptr));
    linkDownSince.compare_exchange_strong(since, now);
    since = linkDownSince.load();
    linkLost.store(true);
    if (whenLost == WhenLost::Report) {
        std::cerr << "The link to the message broker is lost for good (down since " << NoticeText::timeText(since)
                  << "); the alarm states are unknown until a new link is up." << std::endl;
        return;
    }
    std::cerr << "The link to the message broker is lost for good (down since " << NoticeText::timeText(since)
              << "); the Pharolux daemon stops, since without it it cannot know the alarm states." << std::endl;
    StopRequest::raise(1);
}

void CMSClient::transportInterrupted()
{
    // Whatever came over the lost link shows nothing about who leads now.
    if (pair)
        pair->linkDown();
    const long now = static_cast<long>(std::time(nullptr));
    long none = 0;
    linkDownSince.compare_exchange_strong(none, now);
}

void CMSClient::transportResumed()
{
    if (pair)
        pair->linkUp();
    const long since = linkDownSince.exchange(0);
    const long now = static_cast<long>(std::time(nullptr));
    if (since == 0)
        return;
    const std::string gap = "The link to the message broker was down from " + NoticeText::timeText(since) + " to "
        + NoticeText::timeText(now);
    if (durable)
        std::cerr << gap << "; the alarm changes the broker kept for the durable subscription follow now." << std::endl;
    else
        std::cerr << gap << "; alarm changes in that time may have been missed." << std::endl;
}

std::uint64_t CMSClient::getDeliveredPosition() const
{
    return session ? session->getDeliveredPosition() : 0;
}

void CMSClient::acknowledgeThrough(std::uint64_t position) const
{
    if (durable && session)
        session->acknowledgeThrough(position);
}

std::chrono::steady_clock::time_point CMSClient::getReaderHeartbeat() const
{
    return connection->getReaderHeartbeat();
}

} // namespace Pharolux
