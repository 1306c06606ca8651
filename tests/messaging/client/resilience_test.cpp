// The messaging layer against the real broker when things go wrong: messages
// that cannot be taken, a broker that falls silent without an inactivity
// monitor, a link cut in the network, durable subscriptions across the gap.

#include "brokerprocess.h"
#include "cmsexception.h"
#include "commands.h"
#include "connection.h"
#include "connectionfactory.h"
#include "cuttableproxy.h"
#include "exceptionlistener.h"
#include "javapeer.h"
#include "mapmessage.h"
#include "messageconsumer.h"
#include "recorder.h"
#include "messagelistener.h"
#include "rawpublisher.h"
#include "session.h"
#include "sharedbroker.h"
#include "topic.h"
#include "transportlistener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

struct Subscriber
{
    Subscriber(const std::string& uri, const std::string& topicName, const std::string& clientId = "",
               const std::string& subscription = "")
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection("", "", clientId));
        connection->setExceptionListener(&recorder);
        connection->setTransportListener(&recorder);
        connection->start();
        session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        topic.reset(session->createTopic(topicName));
        if (subscription.empty())
            consumer.reset(session->createConsumer(topic.get()));
        else
            consumer.reset(session->createDurableConsumer(topic.get(), subscription, ""));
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

    Recorder recorder;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// A structure whose encoding is small and whose decoded form is not: a
// broker info with `outer` peers, each with `inner` empty peers of its own.
// The same objects are referred to again and again, so that building it
// costs the publisher nothing.
openwire::StructurePtr nestedPeers(int outer, int inner)
{
    using namespace openwire;
    StructurePtr leaf = DataStructure::create(Type::BrokerInfo);
    StructurePtr middle = DataStructure::create(Type::BrokerInfo);
    Field& leaves = middle->at(4); // PeerBrokerInfos
    leaves.present = true;
    leaves.array.assign(static_cast<std::size_t>(inner), leaf);
    StructurePtr top = DataStructure::create(Type::BrokerInfo);
    Field& middles = top->at(4);
    middles.present = true;
    middles.array.assign(static_cast<std::size_t>(outer), middle);
    return top;
}

// A map body of many small items: little on the wire, much more in memory.
std::string manyItems(int count)
{
    std::string body;
    auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            body += static_cast<char>((v >> shift) & 0xff);
    };
    put32(static_cast<std::uint32_t>(count + 1));
    for (int n = 0; n < count; ++n) {
        const std::string key = std::to_string(n);
        body += static_cast<char>(0);
        body += static_cast<char>(key.size());
        body += key;
        body += '\x05'; // int
        put32(static_cast<std::uint32_t>(n));
    }
    const std::string name = "epics://pv:many";
    body += std::string("\x00\x04NAME\x09\x00", 8) + static_cast<char>(name.size()) + name;
    return body;
}

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Holds the delivery thread until released.
class SlowRecorder : public Recorder
{
public:
    void onMessage(const cms::Message* message) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
        }
        Recorder::onMessage(message);
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool released = false;
};

} // namespace

// A listener that falls behind: the messages waiting for it may hold only so
// much memory before the reader stops reading (the broker holds the rest),
// and the link is kept meanwhile though nothing is read from it.
TEST(Resilience, DeliveriesWaitingForASlowListenerHoldBoundedMemory)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topicName = SharedBroker::uniqueName("SLOW");
    SlowRecorder slow;
    std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(
        broker + "?keepAliveInterval=1000&keepAliveTimeout=1500&wireFormat.maxInactivityDuration=3000"));
    std::unique_ptr<cms::Connection> connection(factory->createConnection());
    connection->setExceptionListener(&slow);
    connection->start();
    std::unique_ptr<cms::Session> session(connection->createSession());
    std::unique_ptr<cms::Topic> topic(session->createTopic(topicName));
    std::unique_ptr<cms::MessageConsumer> consumer(session->createConsumer(topic.get()));
    consumer->setMessageListener(&slow);

    const long before = peakResidentKiB();
    const std::string body = manyItems(40000); // about 400 KB, about 7 MB decoded
    const int count = 40;
    {
        RawPublisher raw(broker);
        for (int n = 0; n < count; ++n)
            raw.publishMap(topicName, body, false);
    }
    // Longer than the keep-alive checks allow a silent broker.
    std::this_thread::sleep_for(8s);
    const long peak = peakResidentKiB();
    slow.release();
    EXPECT_TRUE(slow.waitFor(60s, [&] { return static_cast<int>(slow.names.size()) == count; }));
    EXPECT_TRUE(slow.exceptions.empty()) << slow.exceptions[0];
    // Unbounded, the 40 waiting messages would take about 280 MB.
    EXPECT_LT(peak - before, 160 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
    session->close();
    connection->close();
}

// Whatever a publisher puts into a message, a message that cannot be taken
// is dropped alone: acknowledged (with a prefetch of two, two unacknowledged
// drops would stop all delivery), counted and reported, and the link stays;
// with the marshal cache and without.
class DroppedAlone : public testing::TestWithParam<const char*>
{
};

TEST_P(DroppedAlone, MessagesThatCannotBeTakenAreDroppedAlone)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("BAD");
    testing::internal::CaptureStderr();
    Subscriber plain(broker + "?jms.prefetchPolicy.topicPrefetch=2" + GetParam(), topic);
    {
        RawPublisher raw(broker);
        const std::string good = RawPublisher::alarmBody("pv:first", "MAJOR");
        raw.publishMap(topic, "garbage, no zlib stream", true);
        raw.publishMap(topic, good, false);
        raw.publishMap(topic, good.substr(0, good.size() - 3), false);          // cut short
        raw.publishMap(topic, RawPublisher::nullListBomb(100u << 20), true);      // inflates to 100 MiB
        raw.publishMap(topic, RawPublisher::nullListBomb(900u << 10), true);      // inflates under 1 MiB, decodes into far more
        raw.publishMap(topic, std::string(1536 * 1024, 'x'), false);              // over the size limit
        raw.publishMap(topic, good, false, nestedPeers(32000, 1));                // structures over the budget
        raw.publishMap(topic, good, false, nestedPeers(32767, 12));               // 9 MiB of them
        raw.publishMap(topic, RawPublisher::alarmBody("pv:last", "MINOR"), false);
    }
    ASSERT_EQ(JavaPeer::publish(broker, topic, {alarm("pv:java", "MAJOR")}), "");
    const bool arrived = plain.recorder.waitFor(60s, [&] { return plain.recorder.names.size() >= 3; });
    std::this_thread::sleep_for(500ms);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << errors;
    EXPECT_EQ(plain.recorder.names, (std::vector<std::string>{"epics://pv:first", "epics://pv:last", "epics://pv:java"}));
    EXPECT_TRUE(plain.recorder.exceptions.empty());
    EXPECT_EQ(plain.recorder.interruptions, 0);
    // The first drop at once, the next ones held back for a minute.
    EXPECT_NE(errors.find("Message from the message broker dropped, the connection stays: compressed body is no "
                          "valid zlib stream"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("(1 message dropped since the start)"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("messages dropped since the start"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Resilience, DroppedAlone, testing::Values("", "&wireFormat.cacheEnabled=false"));

// With the marshal cache, what a message brings into the cache after its
// body counts even when the message is too large to take: here a producer
// id new to the link, inside the data structure of a message over the size
// limit, which the next message refers to.
TEST(Resilience, AMessageTooLargeToTakeStillBringsItsObjectsIntoTheMarshalCache)
{
    using namespace openwire;
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("LARGE");
    testing::internal::CaptureStderr();
    Subscriber plain(broker, topic);
    auto producerInfo = [] {
        StructurePtr id = DataStructure::create(Type::ProducerId);
        id->setString(ProducerIdIndex::ConnectionId, "ID:elsewhere");
        id->setNumber(ProducerIdIndex::Value, 5);
        id->setNumber(ProducerIdIndex::SessionId, 1);
        StructurePtr info = DataStructure::create(6); // ProducerInfo
        info->setObject(2, id);
        return info;
    };
    {
        RawPublisher raw(broker);
        raw.publishMap(topic, RawPublisher::alarmBody("pv:first", "MAJOR"), false);
        raw.publishMap(topic, std::string(1536 * 1024, 'x'), false, producerInfo());
        raw.publishMap(topic, RawPublisher::alarmBody("pv:after", "MINOR"), false, producerInfo());
    }
    const bool arrived = plain.recorder.waitFor(30s, [&] { return plain.recorder.names.size() >= 2; });
    std::this_thread::sleep_for(300ms);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << errors;
    EXPECT_EQ(plain.recorder.names, (std::vector<std::string>{"epics://pv:first", "epics://pv:after"}));
    EXPECT_TRUE(plain.recorder.exceptions.empty());
    EXPECT_EQ(plain.recorder.interruptions, 0);
    EXPECT_NE(errors.find("exceeds the limit"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("marshal cache"), std::string::npos) << errors;
}

// Without the broker's inactivity monitor the broker never speaks unasked;
// the client's own keep-alive keeps an idle link and notices a broker that
// fell silent within its interval and timeout.
TEST(Resilience, SilentBrokerIsNoticedWithoutItsInactivityMonitor)
{
    BrokerProcess broker("", "", "wireFormat.maxInactivityDuration=0");
    Subscriber plain(broker.tcpUri() + "?keepAliveInterval=1000&keepAliveTimeout=1500", "IDLE");
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "IDLE", {alarm("pv:idle", "MAJOR")}), "");
    EXPECT_TRUE(plain.recorder.waitFor(30s, [&] { return !plain.recorder.names.empty(); }));
    EXPECT_TRUE(plain.recorder.exceptions.empty());

    broker.sendSignal(SIGSTOP);
    const bool noticed = plain.recorder.waitFor(30s, [&] { return !plain.recorder.exceptions.empty(); });
    broker.sendSignal(SIGCONT);
    ASSERT_TRUE(noticed);
    EXPECT_NE(plain.recorder.exceptions[0].find("no answer from the message broker within 1500 ms to a keep-alive"),
              std::string::npos)
        << plain.recorder.exceptions[0];
    EXPECT_EQ(plain.recorder.interruptions, 1);
}

// A link cut in the network while alarms are published: a plain subscriber
// misses them, a durable one receives them once failover has restored the
// link; both hear of the interruption and the resumption.
TEST(Resilience, DurableSubscriptionReceivesWhatWasPublishedWhileTheLinkWasCut)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("GAP");
    const std::string clientId = SharedBroker::uniqueName("pharolux-test-client");
    const std::string subscription = SharedBroker::uniqueName("pharolux-test-subscription");
    CuttableProxy proxy(SharedBroker::port());
    const std::string uri = "failover:(" + proxy.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=500";
    testing::internal::CaptureStderr();
    Subscriber plain(uri, topic);
    Subscriber durable(uri, topic, clientId, subscription);
    ASSERT_EQ(JavaPeer::publish(broker, topic, {alarm("pv:before", "MAJOR")}), "");
    ASSERT_TRUE(plain.recorder.waitFor(30s, [&] { return plain.recorder.names.size() == 1; }));
    ASSERT_TRUE(durable.recorder.waitFor(30s, [&] { return durable.recorder.names.size() == 1; }));

    proxy.cut();
    ASSERT_TRUE(plain.recorder.waitFor(30s, [&] { return plain.recorder.interruptions == 1; }));
    ASSERT_TRUE(durable.recorder.waitFor(30s, [&] { return durable.recorder.interruptions == 1; }));
    ASSERT_EQ(JavaPeer::publish(broker, topic, {"persistent", alarm("pv:before", "MAJOR_ACK")}), "");
    proxy.restore();
    ASSERT_TRUE(plain.recorder.waitFor(30s, [&] { return plain.recorder.resumptions == 1; }));
    EXPECT_TRUE(durable.recorder.waitFor(30s, [&] { return durable.recorder.names.size() == 2; }));
    ASSERT_EQ(JavaPeer::publish(broker, topic, {alarm("pv:after", "MINOR")}), "");
    EXPECT_TRUE(plain.recorder.waitFor(30s, [&] { return plain.recorder.names.size() == 2; }));
    EXPECT_TRUE(durable.recorder.waitFor(30s, [&] { return durable.recorder.names.size() == 3; }));
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(plain.recorder.names, (std::vector<std::string>{"epics://pv:before", "epics://pv:after"}));
    EXPECT_EQ(durable.recorder.names,
              (std::vector<std::string>{"epics://pv:before", "epics://pv:before", "epics://pv:after"}));
    EXPECT_EQ(durable.recorder.resumptions, 1);
    EXPECT_TRUE(plain.recorder.exceptions.empty());
    EXPECT_TRUE(durable.recorder.exceptions.empty());

    // The subscription outlives its consumer: what is published while no
    // consumer is there waits for the next one.
    durable.close();
    ASSERT_EQ(JavaPeer::publish(broker, topic, {"persistent", alarm("pv:away", "MAJOR")}), "");
    Subscriber again(broker, topic, clientId, subscription);
    EXPECT_TRUE(again.recorder.waitFor(30s, [&] { return again.recorder.names.size() == 1; }));
    EXPECT_EQ(again.recorder.names, (std::vector<std::string>{"epics://pv:away"}));
}
