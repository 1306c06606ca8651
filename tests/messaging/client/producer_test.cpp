// Producing with the client against Debian's real broker: what ActiveMQ's
// own Java client receives from it, what it takes from a Java producer on a
// queue, persistence across a broker restart, time to live, and sends while
// the broker is away or silent.

#include "brokerprocess.h"
#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "cuttableproxy.h"
#include "javapeer.h"
#include "mapmessage.h"
#include "messagecollector.h"
#include "messageconsumer.h"
#include "messagelistener.h"
#include "messageproducer.h"
#include "queue.h"
#include "session.h"
#include "sharedbroker.h"
#include "tempdir.h"
#include "textmessage.h"
#include "topic.h"
#include "transportlistener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system's time cannot distort the limits the
// tests check.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts the link's interruptions and resumptions.
class LinkWatch : public cms::TransportListener
{
public:
    // The counters are atomic because a test polls them in a loop while the client may report from
    // a thread of its own.
    void transportInterrupted() override { ++interruptions; }
    void transportResumed() override { ++resumptions; }
    std::atomic<int> interruptions{0};
    std::atomic<int> resumptions{0};
};

// A started connection with one session.
struct Client
{
    // The connection is started before the session exists, so a consumer made later gets its
    // messages without a further call. The mode decides who acknowledges: by default the session
    // does, with CLIENT_ACKNOWLEDGE the test must.
    explicit Client(const std::string& uri, cms::Session::AcknowledgeMode mode = cms::Session::AUTO_ACKNOWLEDGE)
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection());
        connection->start();
        session.reset(connection->createSession(mode));
    }
    // Closes the connection before the members go; after that the session is destroyed first,
    // being declared last. Errors are swallowed because an exception leaving a destructor would
    // end the whole test program, and close() may well fail when a test has taken the broker or
    // the link away.
    ~Client()
    {
        try {
            connection->close();
        } catch (...) {
        }
    }

    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
};

// A consumer on a queue or a topic of a client, feeding a collector.
struct Consumer
{
    // The client must outlive this object, since the consumer belongs to its session. Delivery to
    // the collector can begin as soon as the listener is set.
    Consumer(Client& client, const cms::Destination& destination)
        : consumer(client.session->createConsumer(&destination))
    {
        consumer->setMessageListener(&collector);
    }
    // Declared before the consumer and so destroyed after it: the consumer holds a pointer to the
    // collector and must never be left with a dangling one.
    MessageCollector collector;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

// The line the Java consumer printed for the message of this kind.
std::string javaLine(const std::string& output, const std::string& kind)
{
    // rfind with position 0 tests only the start of the line. The space after the kind makes it
    // match as a whole word. When no line fits, the empty result contains none of the expected
    // pieces, so the caller's checks fail.
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("message kind=" + kind + " ", 0) == 0)
            return line;
    }
    return std::string();
}

// Passes no mode, priority or time to live, so the producer's current settings apply.
void sendTextMessage(cms::Session& session, cms::MessageProducer& producer, const std::string& text)
{
    std::unique_ptr<cms::TextMessage> message(session.createTextMessage(text));
    producer.send(message.get());
}

} // namespace

TEST(Producing, JavaReceivesMapAndTextMessagesFromAQueueWithTheirHeaders)
{
    const std::string name = SharedBroker::uniqueName("produced-queue");
    auto java = JavaPeer::start("DestinationConsumer", {SharedBroker::tcpUri(), "queue:" + name, "2", "60"});
    ASSERT_TRUE(java->waitForOutput("ready", 60s)) << java->standardError();

    Client client(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    // These are the defaults of a new producer. Priority and time to live are then changed to show
    // that a plain send() takes them from the producer.
    EXPECT_EQ(producer->getDeliveryMode(), cms::Message::PERSISTENT);
    EXPECT_EQ(producer->getPriority(), 4);
    EXPECT_EQ(producer->getTimeToLive(), 0);
    producer->setPriority(6);
    producer->setTimeToLive(60000);

    std::unique_ptr<cms::MapMessage> map(client.session->createMapMessage());
    map->setString("instance", "alpha");
    map->setInt("count", -5);
    map->setLong("sent", 1234567890123LL);
    map->setBoolean("leader", true);
    map->setDouble("load", 0.25);
    map->setBytes("raw", {1, 2});
    map->setStringProperty("origin", "pharolux");
    map->setIntProperty("term", 3);
    map->setLongProperty("since", 1234567890123LL);
    map->setBooleanProperty("redundant", true);
    // Goes out with the producer's own values: persistent, priority 6, 60000 ms to live.
    producer->send(map.get());

    std::unique_ptr<cms::TextMessage> text(client.session->createTextMessage("status report"));
    text->setStringProperty("kind", "status");
    // The values given in the call win over the producer's for this one message, so Java must see
    // priority 4 and no expiration in spite of the 6 and 60000 set above.
    producer->send(text.get(), cms::Message::NON_PERSISTENT, 4, 0);

    ASSERT_TRUE(java->waitForOutput("received 2", 60s)) << java->standardOutput() << java->standardError();
    const std::string output = java->standardOutput();

    const std::string mapLine = javaLine(output, "map");
    EXPECT_NE(mapLine.find(" mode=PERSISTENT "), std::string::npos) << mapLine;
    EXPECT_NE(mapLine.find(" priority=6 "), std::string::npos) << mapLine;
    // send() stamps the caller's own message, so map now holds the headers that went out and can
    // be compared with what Java printed.
    EXPECT_NE(mapLine.find(" timestamp=" + std::to_string(map->getCMSTimestamp()) + " "), std::string::npos) << mapLine;
    // Expiration is an absolute time, the timestamp plus the time to live: a message stamped 1000
    // would expire at 61000.
    EXPECT_EQ(map->getCMSExpiration(), map->getCMSTimestamp() + 60000);
    EXPECT_NE(mapLine.find(" expiration=" + std::to_string(map->getCMSExpiration()) + " "), std::string::npos)
        << mapLine;
    EXPECT_NE(mapLine.find(" id=" + map->getCMSMessageID() + " "), std::string::npos) << mapLine;
    // The expected names are in alphabetical order, not in the order they were set, and each value
    // carries its Java type. That way an int sent as a long would be noticed even though the
    // number is the same.
    EXPECT_NE(mapLine.find(" props={origin=String:pharolux,redundant=Boolean:true,since=Long:1234567890123,"
                           "term=Integer:3}"),
              std::string::npos)
        << mapLine;
    EXPECT_NE(mapLine.find(" items={count=Integer:-5,instance=String:alpha,leader=Boolean:true,load=Double:0.25,"
                           "raw=Bytes:0102,sent=Long:1234567890123}"),
              std::string::npos)
        << mapLine;
    EXPECT_EQ(map->getCMSDeliveryMode(), cms::Message::PERSISTENT);
    ASSERT_TRUE(map->getCMSDestination());
    EXPECT_EQ(map->getCMSDestination()->getDestinationType(), cms::Destination::QUEUE);

    const std::string textLine = javaLine(output, "text");
    EXPECT_NE(textLine.find(" mode=NON_PERSISTENT "), std::string::npos) << textLine;
    EXPECT_NE(textLine.find(" priority=4 "), std::string::npos) << textLine;
    // A time to live of 0 means that the message does not expire, and is sent as expiration 0
    // rather than as the timestamp.
    EXPECT_NE(textLine.find(" expiration=0 "), std::string::npos) << textLine;
    EXPECT_NE(textLine.find(" props={kind=String:status}"), std::string::npos) << textLine;
    EXPECT_NE(textLine.find(" text=status report"), std::string::npos) << textLine;
    EXPECT_EQ(text->getCMSExpiration(), 0);
}

TEST(Producing, JavaReceivesFromATopic)
{
    const std::string name = SharedBroker::uniqueName("produced-topic");
    auto java = JavaPeer::start("DestinationConsumer", {SharedBroker::tcpUri(), "topic:" + name, "2", "60"});
    // A topic does not hold messages for an ordinary subscriber that comes later, so the Java side
    // must have reported ready before the first send.
    ASSERT_TRUE(java->waitForOutput("ready", 60s)) << java->standardError();

    Client client(SharedBroker::tcpUri());
    std::unique_ptr<cms::Topic> topic(client.session->createTopic(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(topic.get()));
    // Set on the producer, this holds for both messages below, as neither send names a mode.
    producer->setDeliveryMode(cms::Message::NON_PERSISTENT);
    std::unique_ptr<cms::MapMessage> map(client.session->createMapMessage());
    map->setString("PV", "pv:one");
    producer->send(map.get());
    sendTextMessage(*client.session, *producer, "heard");

    ASSERT_TRUE(java->waitForOutput("received 2", 60s)) << java->standardOutput() << java->standardError();
    const std::string output = java->standardOutput();
    EXPECT_NE(javaLine(output, "map").find(" mode=NON_PERSISTENT "), std::string::npos) << output;
    EXPECT_NE(javaLine(output, "map").find(" items={PV=String:pv:one}"), std::string::npos) << output;
    EXPECT_NE(javaLine(output, "text").find(" text=heard"), std::string::npos) << output;
}

TEST(Producing, TheClientReceivesFromAQueueWhatJavaSent)
{
    const std::string name = SharedBroker::uniqueName("java-queue");
    // Sent before anyone consumes: the queue keeps them.
    ASSERT_EQ(JavaPeer::produce(SharedBroker::tcpUri(), "queue:" + name,
                                {"property:origin=java", "map:NAME=pv:one|SEVERITY=MAJOR", "text:hello"}),
              "");
    Client client(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    Consumer consumer(client, *queue);
    ASSERT_TRUE(consumer.collector.waitForCount(2, 30s));
    // The collector hands out a copy. It must stay in first for as long as map is used, because
    // map only points into it.
    std::unique_ptr<cms::Message> first = consumer.collector.at(0);
    const auto* map = dynamic_cast<const cms::MapMessage*>(first.get());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getString("NAME"), "pv:one");
    EXPECT_EQ(map->getString("SEVERITY"), "MAJOR");
    EXPECT_EQ(map->getStringProperty("origin"), "java");
    ASSERT_TRUE(map->getCMSDestination());
    EXPECT_EQ(map->getCMSDestination()->getDestinationType(), cms::Destination::QUEUE);
    EXPECT_EQ(dynamic_cast<const cms::Queue*>(map->getCMSDestination())->getQueueName(), name);
    // texts() has an entry for each message, with an empty one for the map message at place 0, so
    // the text message is found at place 1.
    EXPECT_EQ(consumer.collector.texts().at(1), "hello");
}

TEST(Producing, ClientAcknowledgedQueueMessagesComeAgainUntilAcknowledged)
{
    const std::string name = SharedBroker::uniqueName("client-ack-queue");
    ASSERT_EQ(JavaPeer::produce(SharedBroker::tcpUri(), "queue:" + name, {"text:one", "text:two", "text:three"}), "");
    {
        // In this block the client must acknowledge for itself; its end closes the connection with
        // messages still open.
        Client client(SharedBroker::tcpUri(), cms::Session::CLIENT_ACKNOWLEDGE);
        std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
        Consumer consumer(client, *queue);
        ASSERT_TRUE(consumer.collector.waitForCount(3, 30s));
        // Of the three delivered messages only "one" is acknowledged. The broker takes back the
        // other two when the client goes.
        client.session->acknowledgeThrough(1);
    }
    Client again(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> queue(again.session->createQueue(name));
    Consumer consumer(again, *queue);
    ASSERT_TRUE(consumer.collector.waitForCount(2, 30s));
    // The returned messages keep their order, and "one" would stand first if its acknowledgement
    // had been lost.
    EXPECT_EQ(consumer.collector.texts(), (std::vector<std::string>{"two", "three"}));
}

TEST(Producing, AMessageWhoseTimeToLiveIsPastIsNotDelivered)
{
    const std::string name = SharedBroker::uniqueName("ttl-queue");
    Client client(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    std::unique_ptr<cms::TextMessage> expiring(client.session->createTextMessage("expires"));
    // Only this call sets a time to live. The later "stays" uses the producer's default of 0 and
    // cannot expire.
    producer->send(expiring.get(), cms::Message::PERSISTENT, 4, 200);
    EXPECT_EQ(expiring->getCMSExpiration(), expiring->getCMSTimestamp() + 200);
    // Its time to live runs out while it waits in the queue.
    std::this_thread::sleep_for(600ms);
    sendTextMessage(*client.session, *producer, "stays");

    // Created only now, because a consumer already listening would have been given the first
    // message before its 200 ms were over.
    Consumer consumer(client, *queue);
    ASSERT_TRUE(consumer.collector.waitForCount(1, 30s));
    // A queue delivers in order: the expired one would have come first.
    EXPECT_EQ(consumer.collector.texts(), std::vector<std::string>{"stays"});
}

TEST(Producing, ClosingAProducerRemovesItAtTheBroker)
{
    const std::string name = SharedBroker::uniqueName("advised-queue");
    Client client(SharedBroker::tcpUri());
    // The broker tells of its producers on an advisory topic.
    std::unique_ptr<cms::Topic> advisory(client.session->createTopic("ActiveMQ.Advisory.Producer.Queue." + name));
    // Listens before the producer exists, so that its coming and its going arrive as two separate
    // advisories.
    Consumer advice(client, *advisory);
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    ASSERT_TRUE(advice.collector.waitForCount(1, 30s));
    EXPECT_EQ(advice.collector.at(0)->getIntProperty("producerCount"), 1);
    producer->close();
    // The count runs from the start of the collector: 2 means the second advisory, not two more.
    ASSERT_TRUE(advice.collector.waitForCount(2, 30s));
    EXPECT_EQ(advice.collector.at(1)->getIntProperty("producerCount"), 0);
    std::unique_ptr<cms::TextMessage> message(client.session->createTextMessage("late"));
    // The message itself is new and valid; the send must fail because the producer was closed.
    EXPECT_THROW(producer->send(message.get()), cms::CMSException);
}

TEST(Producing, ASendWhileTheLinkIsDownFailsAtOnceAndTheProducerComesBackWithTheLink)
{
    const std::string name = SharedBroker::uniqueName("failover-queue");
    // The broker tells of the queue's producers as they come and go.
    Client reader(SharedBroker::tcpUri());
    std::unique_ptr<cms::Topic> advisory(reader.session->createTopic("ActiveMQ.Advisory.Producer.Queue." + name));
    Consumer advice(reader, *advisory);
    // Only client connects through this proxy. reader goes straight to the broker, so it keeps
    // getting advisories while the other link is cut.
    CuttableProxy proxy(SharedBroker::port());
    // Declared before client so that it outlives the connection that reports to it.
    LinkWatch watch;
    Client client("failover:(" + proxy.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=500");
    client.connection->setTransportListener(&watch);
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    sendTextMessage(*client.session, *producer, "before");

    proxy.cut();
    const auto cutAt = Clock::now();
    // The cut is noticed on the client's side some time later, so the test polls for up to 30
    // seconds. The check after the loop asks for exactly one interruption, so a cut reported twice
    // fails as well.
    while (watch.interruptions.load() == 0 && millisecondsSince(cutAt) < 30000)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(watch.interruptions.load(), 1);
    // Both modes are tried because they take different ways: a persistent send waits for the
    // broker's answer, a non-persistent one does not. Neither may wait for the link to return,
    // hence the limit of one second.
    for (int mode : {cms::Message::PERSISTENT, cms::Message::NON_PERSISTENT}) {
        std::unique_ptr<cms::TextMessage> message(client.session->createTextMessage("while down"));
        const auto start = Clock::now();
        EXPECT_THROW(producer->send(message.get(), mode, 4, 0), cms::CMSException);
        EXPECT_LT(millisecondsSince(start), 1000);
    }

    proxy.restore();
    const auto restoredAt = Clock::now();
    // Sending has to wait for the resumption, since until then a send fails as those above did.
    while (watch.resumptions.load() == 0 && millisecondsSince(restoredAt) < 30000)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(watch.resumptions.load(), 1);
    sendTextMessage(*client.session, *producer, "after");
    // Announced, gone with the link, announced again on the new one.
    ASSERT_TRUE(advice.collector.waitForCount(3, 30s));
    EXPECT_EQ(advice.collector.at(0)->getIntProperty("producerCount"), 1);
    EXPECT_EQ(advice.collector.at(1)->getIntProperty("producerCount"), 0);
    EXPECT_EQ(advice.collector.at(2)->getIntProperty("producerCount"), 1);

    Consumer consumer(reader, *queue);
    ASSERT_TRUE(consumer.collector.waitForCount(2, 30s));
    // "while down" is missing although both of its sends were tried: a send that threw was not
    // kept to be sent later. "before" was sent before the cut and waited in the queue.
    EXPECT_EQ(consumer.collector.texts(), (std::vector<std::string>{"before", "after"}));
}

namespace {

// Holds the delivery thread at the first message until released.
class HoldingListener : public cms::MessageListener
{
public:
    // Counts the message, wakes waitForFirst() and then blocks the thread that delivers. The wait
    // gives up the mutex, so the test can still get in to look or to release. Once released is
    // true it stays so, and later messages pass straight through.
    void onMessage(const cms::Message*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++received;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    // Must be called before the test ends, or the delivery thread stays blocked in onMessage.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitForFirst(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // received only grows, so a first message that came before this call is seen at once.
        return changed.wait_for(lock, timeout, [this] { return received > 0; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int received = 0;
    bool released = false;
};

} // namespace

TEST(QueueConsumers, APrefetchSizeOfOneLeavesTheRestToTheOtherConsumer)
{
    const std::string name = SharedBroker::uniqueName("prefetch-queue");
    Client slowClient(SharedBroker::tcpUri());
    // ActiveMQ reads what follows the question mark as options of the consumer. They are not part
    // of the queue's name, so the plain name used by the fast consumer reaches the same queue.
    std::unique_ptr<cms::Queue> single(slowClient.session->createQueue(name + "?consumer.prefetchSize=1"));
    HoldingListener holding;
    std::unique_ptr<cms::MessageConsumer> slow(slowClient.session->createConsumer(single.get()));
    slow->setMessageListener(&holding);
    Client fastClient(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> queue(fastClient.session->createQueue(name));
    // Both consumers are in place before anything is sent, so the broker has the choice between
    // them from the first message on.
    Consumer fast(fastClient, *queue);

    std::unique_ptr<cms::MessageProducer> producer(fastClient.session->createProducer(queue.get()));
    // Of six messages the slow consumer takes one and holds it, which leaves five for the fast
    // one. With a larger prefetch size some of those would be stuck behind the held message, and
    // the count of 5 would not be reached.
    for (int n = 0; n < 6; ++n)
        sendTextMessage(*fastClient.session, *producer, "m" + std::to_string(n));
    ASSERT_TRUE(holding.waitForFirst(30s));
    // The slow one has one message in hand and room for no other.
    EXPECT_TRUE(fast.collector.waitForCount(5, 30s)) << fast.collector.count();
    // Frees the delivery thread first, so that the consumer is not closed while its listener is
    // still blocked.
    holding.release();
    slow->close();
}

TEST(QueueConsumers, TheConsumerOfTheHigherPriorityGetsTheMessages)
{
    const std::string name = SharedBroker::uniqueName("priority-queue");
    Client lowClient(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> low(lowClient.session->createQueue(name + "?consumer.priority=1"));
    Consumer lowConsumer(lowClient, *low);
    Client highClient(SharedBroker::tcpUri());
    std::unique_ptr<cms::Queue> high(highClient.session->createQueue(name + "?consumer.priority=9"));
    // Both consumers are attached before the first send; alone on the queue, the one of low
    // priority would rightly be given messages.
    Consumer highConsumer(highClient, *high);

    // Made on the destination with priority 1, which has no effect here: the option concerns
    // consumers, and the messages go to the common queue.
    std::unique_ptr<cms::MessageProducer> producer(lowClient.session->createProducer(low.get()));
    for (int n = 0; n < 10; ++n)
        sendTextMessage(*lowClient.session, *producer, "m" + std::to_string(n));
    ASSERT_TRUE(highConsumer.collector.waitForCount(10, 30s));
    // A queue gives each message to one consumer, so once all ten are with the high one, none can
    // still be on its way to the low one.
    EXPECT_EQ(lowConsumer.collector.count(), 0u);
}

TEST(QueueConsumers, AClientAcknowledgeConsumerWithAWindowOfItsOwnKeepsReceivingBeforeItAcknowledges)
{
    const std::string name = SharedBroker::uniqueName("window-queue");
    Client client(SharedBroker::tcpUri(), cms::Session::CLIENT_ACKNOWLEDGE);
    // The window is 2 and the test never acknowledges. If the broker heard nothing of the
    // deliveries, it would stop after two of the eight messages.
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name + "?consumer.prefetchSize=2"));
    Consumer consumer(client, *queue);
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    for (int n = 0; n < 8; ++n)
        sendTextMessage(*client.session, *producer, "m" + std::to_string(n));
    // Delivered acknowledgements open the window one message at a time.
    EXPECT_TRUE(consumer.collector.waitForCount(8, 30s)) << consumer.collector.count();
}

TEST(ProducingToAPersistentBroker, PersistentMessagesSurviveARestartAndOthersDoNot)
{
    // Declared before the broker and so destroyed after it: the folder must last as long as the
    // broker that writes to it.
    TempDir store;
    BrokerProcess::Options options;
    // The store lies in the test's own folder, so the broker finds it again after the restart.
    options.sharedStore = store.file("kahadb");
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.waitUntilListening(60s)) << broker.output();
    const std::string name = "kept-queue";
    {
        Client client(broker.tcpUri());
        std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
        std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
        // Sent with the producer's default mode, which is persistent; the next message asks for
        // NON_PERSISTENT in its call. The block then closes the client before the broker is
        // stopped.
        sendTextMessage(*client.session, *producer, "kept");
        std::unique_ptr<cms::TextMessage> lost(client.session->createTextMessage("lost"));
        producer->send(lost.get(), cms::Message::NON_PERSISTENT, 4, 0);
    }
    broker.stop();
    broker.start();
    ASSERT_TRUE(broker.waitUntilListening(60s)) << broker.output();

    Client client(broker.tcpUri());
    std::unique_ptr<cms::Queue> queue(client.session->createQueue(name));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    // Sent after the restart, this marks the end of whatever survived. Had "lost" been kept, it
    // would come between the other two and the first two texts would differ, so the test need not
    // wait for something not to arrive.
    sendTextMessage(*client.session, *producer, "after");
    Consumer consumer(client, *queue);
    ASSERT_TRUE(consumer.collector.waitForCount(2, 30s)) << broker.output();
    EXPECT_EQ(consumer.collector.texts(), (std::vector<std::string>{"kept", "after"}));
}

TEST(ProducingToASilentBroker, APersistentSendGivesUpAfterTenSecondsAndANonPersistentOneDoesNotWait)
{
    // Uses a broker of its own, as freezing the shared one would stall whatever else depends on
    // it.
    BrokerProcess broker;
    Client client(broker.tcpUri());
    std::unique_ptr<cms::Queue> queue(client.session->createQueue("silent-queue"));
    std::unique_ptr<cms::MessageProducer> producer(client.session->createProducer(queue.get()));
    // SIGSTOP freezes the process but leaves its connections open, so the client sees no broken
    // link, only a broker that does not answer. Session and producer are made beforehand, while it
    // still does.
    broker.sendSignal(SIGSTOP);

    std::unique_ptr<cms::TextMessage> message(client.session->createTextMessage("unheard"));
    auto start = Clock::now();
    // This send expects no answer, so it returns although the broker is frozen.
    producer->send(message.get(), cms::Message::NON_PERSISTENT, 4, 0);
    EXPECT_LT(millisecondsSince(start), 1000);

    start = Clock::now();
    std::string error;
    try {
        // The default mode is persistent, so this send waits for the broker's answer until its
        // limit runs out.
        producer->send(message.get());
    } catch (const cms::CMSException& exception) {
        // The text is kept so that it can be checked after the broker has been resumed. If nothing
        // is thrown it stays empty, and the search for the message below fails.
        error = exception.getMessage();
    }
    const long long waited = millisecondsSince(start);
    // Comes after the time is taken, so that waking the broker is not measured, and before the
    // checks, so that the broker runs again when client and broker are torn down.
    broker.sendSignal(SIGCONT);
    EXPECT_NE(error.find("No answer from the message broker within 10000 ms"), std::string::npos) << error;
    // The limit is 10000 ms: the lower bound leaves 100 ms for inexact timing, the upper one five
    // seconds for a busy machine.
    EXPECT_GE(waited, 9900);
    EXPECT_LT(waited, 15000);
}
