// A consumer that the broker closes while the link stays (the real broker's
// abort-slow-consumer policy, which leaves the connection; a removal slipped
// in by a proxy) is subscribed again at once, with its listener: the client
// never stays connected but deaf.

#include "brokerprocess.h"
#include "cmsexception.h"
#include "commands.h"
#include "connection.h"
#include "connectionfactory.h"
#include "exceptionlistener.h"
#include "injectingproxy.h"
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

#include <algorithm>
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

// Closes a consumer whose prefetch window has stayed full for a second,
// without closing its connection.
const char* const abortSlowConsumers = R"(<destinationPolicy><policyMap><policyEntries>
      <policyEntry topic=">"><slowConsumerStrategy>
        <abortSlowConsumerStrategy abortConnection="false" maxSlowDuration="1000" checkPeriod="200"/>
      </slowConsumerStrategy></policyEntry>
    </policyEntries></policyMap></destinationPolicy>)";

struct Subscriber
{
    Subscriber(const std::string& uri, cms::Session::AcknowledgeMode mode, cms::MessageListener* listener,
               Recorder* recorder, const std::string& clientId = "", const std::string& subscription = "",
               const std::string& topicName = "SLOW")
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection("", "", clientId));
        if (recorder) {
            connection->setExceptionListener(recorder);
            connection->setTransportListener(recorder);
        }
        connection->start();
        session.reset(connection->createSession(mode));
        topic.reset(session->createTopic(topicName));
        if (subscription.empty())
            consumer.reset(session->createConsumer(topic.get()));
        else
            consumer.reset(session->createDurableConsumer(topic.get(), subscription, ""));
        consumer->setMessageListener(listener);
    }
    ~Subscriber()
    {
        session->close();
        connection->close();
    }

    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

std::vector<std::string> alarms(int from, int to)
{
    std::vector<std::string> messages = {"persistent"};
    for (int n = from; n <= to; ++n)
        messages.push_back("map:NAME=pv:" + std::to_string(n) + "|SEVERITY=MAJOR");
    return messages;
}

// Records names at once.
class Names : public cms::MessageListener
{
public:
    void onMessage(const cms::Message* message) override
    {
        const auto* map = dynamic_cast<const cms::MapMessage*>(message);
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(map && map->itemExists("NAME") ? map->getString("NAME") : "?");
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
};

} // namespace

// A plain subscription: what the broker held for the closed consumer is
// gone with it, but what is published after the close reaches the listener.
TEST(ConsumerClosedByBroker, APlainSubscriptionIsMadeAgainAndHearsWhatIsPublishedNext)
{
    BrokerProcess broker("", "", "", abortSlowConsumers);
    Recorder recorder;
    recorder.hold();
    std::string errors;
    {
        StderrTap tap;
        Subscriber subscriber(broker.tcpUri() + "?jms.prefetchPolicy.topicPrefetch=10", cms::Session::AUTO_ACKNOWLEDGE,
                              &recorder, &recorder);
        ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "SLOW", alarms(1, 40)), "");
        const bool closed = tap.waitFor("subscribing again", 60s);
        recorder.release();
        EXPECT_TRUE(closed) << tap.text();
        EXPECT_TRUE(tap.waitFor("Subscribed again to topic SLOW.", 30s)) << tap.text();
        ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "SLOW", {"map:NAME=pv:after"}), "");
        EXPECT_TRUE(recorder.waitForName("pv:after", 30s));
        errors = tap.text();
    }
    EXPECT_NE(errors.find("The message broker " + broker.tcpUri() + " closed the consumer ID:"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find(":1:1 of topic SLOW; subscribing again."), std::string::npos) << errors;
    EXPECT_EQ(errors.find("reported an error"), std::string::npos) << errors;
    EXPECT_TRUE(recorder.exceptions.empty());
    EXPECT_EQ(recorder.interruptions, 0);
    EXPECT_TRUE(recorder.has("pv:1"));
}

// A durable subscription under client acknowledgement: the messages kept for
// it follow the new consumer, are acknowledged over it without a broker
// error, and do not come again to the next connection.
TEST(ConsumerClosedByBroker, ADurableSubscriptionIsMadeAgainAndItsMessagesFollow)
{
    BrokerProcess broker("", "", "", abortSlowConsumers);
    Recorder recorder;
    recorder.hold();
    std::string errors;
    {
        StderrTap tap;
        Subscriber subscriber(broker.tcpUri() + "?jms.prefetchPolicy.topicPrefetch=10",
                              cms::Session::CLIENT_ACKNOWLEDGE, &recorder, &recorder, "pharolux-close-client",
                              "pharolux-close-subscription");
        ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "SLOW", alarms(1, 40)), "");
        const bool closed = tap.waitFor("subscribing again", 60s);
        recorder.release();
        EXPECT_TRUE(closed) << tap.text();
        EXPECT_TRUE(recorder.waitForName("pv:40", 60s)) << tap.text();
        ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "SLOW", {"map:NAME=pv:after"}), "");
        EXPECT_TRUE(recorder.waitForName("pv:after", 30s)) << tap.text();
        for (int n = 1; n <= 40; ++n)
            EXPECT_TRUE(recorder.has("pv:" + std::to_string(n))) << n;
        // All that was delivered, over whichever consumer it came.
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::uint64_t position = 0;
        {
            std::unique_lock<std::mutex> lock(recorder.mutex);
            while (subscriber.session->getDeliveredPosition() < recorder.names.size()
                   && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                std::this_thread::sleep_for(5ms);
                lock.lock();
            }
            position = subscriber.session->getDeliveredPosition();
            EXPECT_EQ(position, recorder.names.size());
        }
        subscriber.session->acknowledgeThrough(position);
        // Answered only after the acks ahead of it.
        std::unique_ptr<cms::Session>(subscriber.connection->createSession())->close();
        errors = tap.text();
    }
    EXPECT_NE(errors.find("of topic SLOW (durable subscription pharolux-close-subscription); subscribing again."),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("reported an error"), std::string::npos) << errors;
    EXPECT_TRUE(recorder.exceptions.empty());
    EXPECT_EQ(recorder.interruptions, 0);

    Names next;
    Subscriber again(broker.tcpUri(), cms::Session::CLIENT_ACKNOWLEDGE, &next, nullptr, "pharolux-close-client",
                     "pharolux-close-subscription");
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "SLOW", {"map:NAME=pv:next"}), "");
    std::unique_lock<std::mutex> lock(next.mutex);
    EXPECT_TRUE(next.changed.wait_for(lock, 30s, [&] { return !next.names.empty(); }));
    EXPECT_EQ(next.names, std::vector<std::string>{"pv:next"});
}

// The broker may also remove a consumer (a RemoveInfo for its id). No
// broker setting makes it do so to a topic consumer, so a proxy in front of
// the real broker slips one in: the client subscribes again (the broker
// keeps the old consumer too, whose messages the client then drops).
TEST(ConsumerClosedByBroker, ARemovedConsumerIsSubscribedAgain)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("SLOW");
    InjectingProxy proxy(SharedBroker::port());
    Recorder recorder;
    StderrTap tap;
    Subscriber subscriber(proxy.tcpUri() + "?wireFormat.cacheEnabled=false", cms::Session::AUTO_ACKNOWLEDGE,
                          &recorder, &recorder, "", "", topic);
    ASSERT_EQ(proxy.consumerIds().size(), 1u);
    proxy.injectToClient(openwire::Commands::removeInfo(proxy.consumerIds()[0], -1));
    EXPECT_TRUE(tap.waitFor("Subscribed again to topic " + topic + ".", 30s)) << tap.text();
    EXPECT_NE(tap.text().find("removed the consumer ID:"), std::string::npos) << tap.text();
    EXPECT_NE(tap.text().find(":1:1 of topic " + topic + "; subscribing again."), std::string::npos) << tap.text();
    ASSERT_EQ(proxy.consumerIds().size(), 2u);
    EXPECT_EQ(proxy.consumerIds()[1]->number(openwire::ConsumerIdIndex::Value), 2);

    ASSERT_EQ(JavaPeer::publish(broker, topic, {"map:NAME=pv:after", "map:NAME=pv:last"}), "");
    EXPECT_TRUE(recorder.waitForName("pv:last", 30s));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"pv:after", "pv:last"}));
    EXPECT_TRUE(recorder.exceptions.empty());
    EXPECT_EQ(recorder.interruptions, 0);
}

// Subscribing again can fail: here the proxy says the broker removed a
// durable consumer that the broker still has, so the broker refuses the
// subscription as in use. Under failover the link is renewed, which
// restores the subscription; without, the exception listener hears of it
// like of any lost link.
TEST(ConsumerClosedByBroker, ARefusedSubscriptionRenewsTheLinkUnderFailover)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("SLOW");
    InjectingProxy proxy(SharedBroker::port());
    Recorder recorder;
    StderrTap tap;
    Subscriber subscriber("failover:(" + proxy.tcpUri()
                              + ")?wireFormat.cacheEnabled=false&initialReconnectDelay=100&maxReconnectDelay=500",
                          cms::Session::AUTO_ACKNOWLEDGE, &recorder, &recorder,
                          SharedBroker::uniqueName("pharolux-refused-client"),
                          SharedBroker::uniqueName("pharolux-refused-subscription"), topic);
    ASSERT_EQ(proxy.consumerIds().size(), 1u);
    proxy.injectToClient(openwire::Commands::removeInfo(proxy.consumerIds()[0], -1));
    EXPECT_TRUE(tap.waitFor("restored.", 60s)) << tap.text();
    EXPECT_NE(tap.text().find("interrupted (the message broker refused to subscribe again to topic " + topic + ": "
                              "javax.jms.JMSException: Durable consumer is in use"),
              std::string::npos)
        << tap.text();
    ASSERT_EQ(JavaPeer::publish(broker, topic, {"map:NAME=pv:after"}), "");
    EXPECT_TRUE(recorder.waitForName("pv:after", 30s));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_TRUE(recorder.exceptions.empty());
    EXPECT_EQ(recorder.interruptions, 1);
}

TEST(ConsumerClosedByBroker, ARefusedSubscriptionReachesTheExceptionListenerWithoutFailover)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("SLOW");
    InjectingProxy proxy(SharedBroker::port());
    Recorder recorder;
    StderrTap tap;
    Subscriber subscriber(proxy.tcpUri() + "?wireFormat.cacheEnabled=false", cms::Session::AUTO_ACKNOWLEDGE,
                          &recorder, &recorder, SharedBroker::uniqueName("pharolux-refused-client"),
                          SharedBroker::uniqueName("pharolux-refused-subscription"), topic);
    ASSERT_EQ(proxy.consumerIds().size(), 1u);
    proxy.injectToClient(openwire::Commands::removeInfo(proxy.consumerIds()[0], -1));
    std::unique_lock<std::mutex> lock(recorder.mutex);
    ASSERT_TRUE(recorder.changed.wait_for(lock, 30s, [&] { return !recorder.exceptions.empty(); })) << tap.text();
    EXPECT_NE(recorder.exceptions[0].find("lost: the message broker refused to subscribe again to topic " + topic + ": "
                                          "javax.jms.JMSException: Durable consumer is in use"),
              std::string::npos)
        << recorder.exceptions[0];
}
