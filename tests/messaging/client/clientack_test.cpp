// Client acknowledgement by position against the real broker, under a
// durable subscription: what the application has not acknowledged comes
// again after a crash or a lost link, what it has does not.

#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "cuttableproxy.h"
#include "exceptionlistener.h"
#include "javapeer.h"
#include "mapmessage.h"
#include "messageconsumer.h"
#include "recorder.h"
#include "messagelistener.h"
#include "session.h"
#include "sharedbroker.h"
#include "stderrtap.h"
#include "topic.h"
#include "transportlistener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// The names of one test on the shared broker: its topic, and the client id
// and durable subscription that its subscribers take over from each other.
struct Names
{
    std::string topic = SharedBroker::uniqueName("ACK");
    std::string clientId = SharedBroker::uniqueName("pharolux-ack-client");
    std::string subscription = SharedBroker::uniqueName("pharolux-ack-subscription");
};

struct Subscriber
{
    Subscriber(const std::string& uri, cms::Session::AcknowledgeMode mode, const Names& names)
    {
        const std::string& clientId = names.clientId;
        const std::string& topicName = names.topic;
        const std::string& subscriptionName = names.subscription;
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection("", "", clientId));
        connection->setExceptionListener(&recorder);
        connection->setTransportListener(&recorder);
        connection->start();
        session.reset(connection->createSession(mode));
        topic.reset(session->createTopic(topicName));
        consumer.reset(session->createDurableConsumer(topic.get(), subscriptionName, ""));
        consumer->setMessageListener(&recorder);
    }
    ~Subscriber() { close(); }
    void close()
    {
        if (!connection)
            return;
        session->close();
        connection->close();
        consumer.reset();
        topic.reset();
        session.reset();
        connection.reset();
    }
    // Returns once the broker has handled what was sent before: it answers
    // a new session only after the commands ahead of it.
    void roundTrip() { std::unique_ptr<cms::Session>(connection->createSession())->close(); }

    Recorder recorder;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

// The position moves on just after the listener has returned.
bool waitForPosition(const cms::Session& session, std::uint64_t position)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (session.getDeliveredPosition() < position) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string alarm(int n)
{
    return "map:TEXT=STATE|NAME=pv:" + std::to_string(n) + "|SEVERITY=MAJOR|STATUS=HIHI_ALARM";
}

// Persistent alarms pv:from .. pv:to, then, if given, a marker.
std::vector<std::string> alarms(int from, int to, const std::string& marker = std::string())
{
    std::vector<std::string> messages = {"persistent"};
    for (int n = from; n <= to; ++n)
        messages.push_back(alarm(n));
    if (!marker.empty())
        messages.push_back("map:NAME=" + marker);
    return messages;
}

std::vector<std::string> names(int from, int to, const std::string& marker = std::string())
{
    std::vector<std::string> result;
    for (int n = from; n <= to; ++n)
        result.push_back("pv:" + std::to_string(n));
    if (!marker.empty())
        result.push_back(marker);
    return result;
}

} // namespace

// Messages keep coming past the prefetch window while none is acknowledged;
// those acknowledged do not come again after the link was cut abruptly, all
// the others do.
TEST(ClientAcknowledge, WhatWasAcknowledgedComesNotAgainAfterACrash)
{
    const std::string broker = SharedBroker::tcpUri();
    const Names test;
    CuttableProxy proxy(SharedBroker::port());
    StderrTap tap;
    const std::string query = "?jms.prefetchPolicy.topicPrefetch=10";
    auto first = std::make_unique<Subscriber>(proxy.tcpUri() + query, cms::Session::CLIENT_ACKNOWLEDGE, test);
    EXPECT_EQ(first->session->getAcknowledgeMode(), cms::Session::CLIENT_ACKNOWLEDGE);
    EXPECT_EQ(first->session->getDeliveredPosition(), 0u);
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(1, 50)), "");
    const bool all = first->recorder.waitFor(60s, [&] { return first->recorder.names.size() == 50; });
    EXPECT_TRUE(all) << first->recorder.names.size() << " of 50 arrived";
    EXPECT_EQ(first->recorder.names, names(1, 50));
    EXPECT_TRUE(waitForPosition(*first->session, 50));
    EXPECT_EQ(first->session->getDeliveredPosition(), 50u);

    first->session->acknowledgeThrough(20);
    first->roundTrip();
    proxy.cut();
    EXPECT_TRUE(first->recorder.waitFor(30s, [&] { return !first->recorder.exceptions.empty(); }));
    first.reset();

    // The broker may not have seen the old link go yet: failover tries the
    // client id again until it is free.
    Subscriber second("failover:(" + broker + ")?initialReconnectDelay=100&maxReconnectDelay=500",
                      cms::Session::CLIENT_ACKNOWLEDGE, test);
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(51, 52, "marker")), "");
    EXPECT_TRUE(second.recorder.waitFor(60s, [&] { return second.recorder.names.size() >= 33; }));
    EXPECT_EQ(second.recorder.names, names(21, 52, "marker"));
    const std::string errors = tap.text();
    EXPECT_EQ(errors.find("reported an error"), std::string::npos) << errors;
}

// The broker's window follows what is held, not what is acknowledged: after
// part of the held messages are acknowledged, more keep coming; after all
// of them, too.
TEST(ClientAcknowledge, MessagesKeepComingWhilePartOfThemIsAcknowledged)
{
    const std::string broker = SharedBroker::tcpUri();
    const Names test;
    StderrTap tap;
    Subscriber subscriber(broker + "?jms.prefetchPolicy.topicPrefetch=10", cms::Session::CLIENT_ACKNOWLEDGE, test);
    Recorder& recorder = subscriber.recorder;
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(1, 40)), "");
    EXPECT_TRUE(recorder.waitFor(60s, [&] { return recorder.names.size() == 40; })) << recorder.names.size();
    EXPECT_TRUE(waitForPosition(*subscriber.session, 40));
    subscriber.session->acknowledgeThrough(5);
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(41, 80)), "");
    EXPECT_TRUE(recorder.waitFor(60s, [&] { return recorder.names.size() == 80; })) << recorder.names.size();
    EXPECT_TRUE(waitForPosition(*subscriber.session, 80));
    subscriber.session->acknowledgeThrough(80);
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(81, 120)), "");
    EXPECT_TRUE(recorder.waitFor(60s, [&] { return recorder.names.size() == 120; })) << recorder.names.size();
    EXPECT_EQ(recorder.names, names(1, 120));
    subscriber.roundTrip();
    const std::string errors = tap.text();
    EXPECT_EQ(errors.find("reported an error"), std::string::npos) << errors;
    EXPECT_TRUE(recorder.exceptions.empty());
}

// A link lost and restored by failover: the messages not acknowledged come
// again with new positions; positions of the old link acknowledge nothing,
// the new ones acknowledge over the new link, which the broker takes.
TEST(ClientAcknowledge, AfterAFailoverWhatWasNotAcknowledgedComesAgainAndIsAcknowledgedOverTheNewLink)
{
    const std::string broker = SharedBroker::tcpUri();
    const Names test;
    CuttableProxy proxy(SharedBroker::port());
    StderrTap tap;
    auto first = std::make_unique<Subscriber>(
        "failover:(" + proxy.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=500"
            "&jms.prefetchPolicy.topicPrefetch=10",
        cms::Session::CLIENT_ACKNOWLEDGE, test);
    Recorder& recorder = first->recorder;
    cms::Session& session = *first->session;
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(1, 30)), "");
    ASSERT_TRUE(recorder.waitFor(60s, [&] { return recorder.names.size() == 30; })) << recorder.names.size();
    ASSERT_TRUE(waitForPosition(session, 30));
    session.acknowledgeThrough(10);
    first->roundTrip();

    proxy.cut();
    ASSERT_TRUE(recorder.waitFor(30s, [&] { return recorder.interruptions == 1; }));
    proxy.restore();
    ASSERT_TRUE(recorder.waitFor(30s, [&] { return recorder.resumptions == 1; }));
    // Positions of the lost link: nothing to acknowledge any more.
    session.acknowledgeThrough(30);
    ASSERT_TRUE(recorder.waitFor(60s, [&] { return recorder.names.size() == 50; })) << recorder.names.size();
    std::vector<std::string> expected = names(1, 30);
    for (const std::string& name : names(11, 30))
        expected.push_back(name);
    EXPECT_EQ(recorder.names, expected);
    ASSERT_TRUE(waitForPosition(session, 50));
    session.acknowledgeThrough(session.getDeliveredPosition());
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(31, 31)), "");
    ASSERT_TRUE(recorder.waitFor(30s, [&] { return recorder.names.size() == 51; }));
    ASSERT_TRUE(waitForPosition(session, 51));
    // Beyond what was delivered: what was delivered.
    session.acknowledgeThrough(1000);
    first->roundTrip();
    EXPECT_TRUE(recorder.exceptions.empty());
    first.reset();

    // Everything was acknowledged: the next consumer gets only what is new.
    Subscriber second(broker, cms::Session::CLIENT_ACKNOWLEDGE, test);
    ASSERT_EQ(JavaPeer::publish(broker, test.topic, alarms(32, 32, "marker")), "");
    EXPECT_TRUE(second.recorder.waitFor(30s, [&] { return second.recorder.names.size() >= 2; }));
    EXPECT_EQ(second.recorder.names, names(32, 32, "marker"));
    const std::string errors = tap.text();
    EXPECT_EQ(errors.find("reported an error"), std::string::npos) << errors;
}
