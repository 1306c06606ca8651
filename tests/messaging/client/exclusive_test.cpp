// What the broker does with exclusive consumers of a queue, on which a pair
// of daemons can rely to elect one of them: each consumes the same queue
// exclusively and sends heartbeats to it; whoever receives them leads. Each
// test prints the figures the broker showed.

#include "brokerprocess.h"
#include "childprocess.h"
#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "messagecollector.h"
#include "messageconsumer.h"
#include "messageproducer.h"
#include "queue.h"
#include "session.h"
#include "textmessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The broker's read check as ActiveMQ documents it for a connector:
// negotiated down from the clients' 30 s.
const char* const connectorOptions = "wireFormat.maxInactivityDuration=3000";

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection with an exclusive consumer of the queue (when asked for) and
// a producer to it, as each daemon of a pair has.
struct Member
{
    Member(const std::string& uri, const std::string& queueName, bool consume = true)
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection());
        connection->start();
        session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        queue.reset(session->createQueue(queueName + "?consumer.exclusive=true"));
        producer.reset(session->createProducer(queue.get()));
        producer->setDeliveryMode(cms::Message::NON_PERSISTENT);
        if (consume)
            subscribe();
    }
    ~Member() { close(); }

    void subscribe()
    {
        consumer.reset(session->createConsumer(queue.get()));
        consumer->setMessageListener(&collector);
    }

    void send(const std::string& text)
    {
        std::unique_ptr<cms::TextMessage> message(session->createTextMessage(text));
        producer->send(message.get());
    }

    void close()
    {
        if (!connection)
            return;
        try {
            connection->close();
        } catch (...) {
        }
        connection.reset();
    }

    MessageCollector collector;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Queue> queue;
    std::unique_ptr<cms::MessageProducer> producer;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

// The holder in a process of its own, to be killed or stopped.
std::unique_ptr<ChildProcess> startHolder(const std::string& uri, const std::string& queueName, const char* mode)
{
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        PHAROLUX_TEST_BIN_DIR "/exclusiveholder", uri, queueName + "?consumer.exclusive=true", mode});
}

// Sends "stem N" every interval until the member has received count
// messages; returns how many it sent. Gives up after the timeout.
int sendUntilReceived(Member& member, const std::string& stem, std::size_t count, std::chrono::milliseconds interval,
                      std::chrono::milliseconds timeout)
{
    const auto start = Clock::now();
    int sent = 0;
    while (member.collector.count() < count && Clock::now() - start < timeout) {
        member.send(stem + " " + std::to_string(sent++));
        member.collector.waitForCount(count, interval);
    }
    return sent;
}

class ExclusiveConsumers : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { broker = new BrokerProcess("", "", connectorOptions); }
    static void TearDownTestSuite()
    {
        delete broker;
        broker = nullptr;
    }
    static std::string uri() { return broker->tcpUri(); }
    static std::string queueName()
    {
        return std::string("lead-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static BrokerProcess* broker;
};

BrokerProcess* ExclusiveConsumers::broker = nullptr;

} // namespace

TEST_F(ExclusiveConsumers, TheFirstGetsEveryMessageAlsoThoseOfTheOthersConnectionAndANewcomerTakesNothing)
{
    Member first(uri(), queueName());
    Member second(uri(), queueName(), false);
    for (int n = 0; n < 5; ++n) {
        first.send("first " + std::to_string(n));
        second.send("second " + std::to_string(n));
    }
    ASSERT_TRUE(first.collector.waitForCount(10, 30s));
    // A newcomer of the same priority while the holder lives.
    second.subscribe();
    for (int n = 5; n < 15; ++n) {
        first.send("first " + std::to_string(n));
        second.send("second " + std::to_string(n));
    }
    ASSERT_TRUE(first.collector.waitForCount(30, 30s));
    // Each message of a queue goes to one consumer: the holder had them all.
    EXPECT_EQ(second.collector.count(), 0u);
    std::cout << "exclusive holder received " << first.collector.count() << " of 30 messages (15 from the other "
              << "connection), the other exclusive consumer " << second.collector.count() << std::endl;
}

TEST_F(ExclusiveConsumers, ClosingTheHoldersConnectionMovesExclusivityAtOnce)
{
    Member holder(uri(), queueName());
    Member waiting(uri(), queueName());
    holder.send("before");
    ASSERT_TRUE(holder.collector.waitForCount(1, 30s));
    holder.close();
    const auto closedAt = Clock::now();
    waiting.send("after");
    ASSERT_TRUE(waiting.collector.waitForCount(1, 30s));
    const long long took = millisecondsSince(closedAt);
    EXPECT_LT(took, 2000);
    std::cout << "after the holder's connection closed, the other consumer received the next message in " << took
              << " ms" << std::endl;
}

TEST_F(ExclusiveConsumers, KillingAProcessThatHoldsMovesExclusivityAtOnce)
{
    auto holder = startHolder(uri(), queueName(), "ack");
    ASSERT_TRUE(holder->waitForOutput("ready", 30s)) << holder->standardError();
    Member waiting(uri(), queueName());
    waiting.send("before");
    ASSERT_TRUE(holder->waitForOutput("got before", 30s));

    holder->sendSignal(SIGKILL);
    const auto killedAt = Clock::now();
    const int sent = sendUntilReceived(waiting, "after kill", 1, 20ms, 30s);
    ASSERT_GE(waiting.collector.count(), 1u);
    const long long took = millisecondsSince(killedAt);
    EXPECT_LT(took, 2000);
    std::cout << "after SIGKILL of the holder, the other consumer received a message after " << took << " ms ("
              << sent << " sent every 20 ms)" << std::endl;
}

TEST_F(ExclusiveConsumers, ASilentHolderKeepsExclusivityUntilTheBrokersInactivityMonitorDropsIt)
{
    const auto startedAt = Clock::now();
    auto holder = startHolder(uri(), queueName(), "ack");
    ASSERT_TRUE(holder->waitForOutput("ready", 30s)) << holder->standardError();
    Member waiting(uri(), queueName());
    waiting.send("before");
    ASSERT_TRUE(holder->waitForOutput("got before", 30s));

    // The broker's read checks begin 10 s after a link is made (the
    // negotiated maxInactivityDurationInitalDelay); a holder that falls
    // silent before that is dropped later (10 s + up to twice 3 s). A
    // leader has held for longer.
    std::this_thread::sleep_until(startedAt + 11s);
    // Its link falls silent: no byte from it, none read by it.
    holder->sendSignal(SIGSTOP);
    const auto stoppedAt = Clock::now();
    const int sent = sendUntilReceived(waiting, "silent", 1, 200ms, 30s);
    const long long took = millisecondsSince(stoppedAt);
    ASSERT_GE(waiting.collector.count(), 1u) << "the broker never dropped the silent holder";
    // What the broker had handed the silent holder meanwhile comes to the
    // new holder, in order, none lost.
    const bool all = waiting.collector.waitForCount(static_cast<std::size_t>(sent), 10s);
    const std::vector<std::string> texts = waiting.collector.texts();
    holder->sendSignal(SIGKILL);
    holder->sendSignal(SIGCONT);
    EXPECT_TRUE(all) << texts.size() << " of " << sent;
    EXPECT_EQ(texts.front(), "silent 0");
    // The read check runs every 3 s and drops a link that was silent for a
    // whole period, 3 to 6 s after it fell silent; here the next holder got
    // its first message some 8 to 9 s after it did.
    EXPECT_GE(took, 2500);
    EXPECT_LT(took, 12000);
    std::cout << "a SIGSTOPped holder kept exclusivity for " << took << " ms (maxInactivityDuration 3000); "
              << sent << " messages sent every 200 ms meanwhile, all " << texts.size()
              << " received by the next holder, first \"" << texts.front() << "\"" << std::endl;
}

TEST_F(ExclusiveConsumers, WhatADeadHolderHadPrefetchedGoesToTheNextHolder)
{
    auto holder = startHolder(uri(), queueName(), "hold");
    ASSERT_TRUE(holder->waitForOutput("ready", 30s)) << holder->standardError();
    Member waiting(uri(), queueName());
    for (int n = 0; n < 5; ++n)
        waiting.send("held " + std::to_string(n));
    ASSERT_TRUE(holder->waitForOutput("got held 4", 30s));
    EXPECT_EQ(waiting.collector.count(), 0u);

    holder->sendSignal(SIGKILL);
    const auto killedAt = Clock::now();
    ASSERT_TRUE(waiting.collector.waitForCount(5, 30s));
    const long long took = millisecondsSince(killedAt);
    EXPECT_EQ(waiting.collector.texts(),
              (std::vector<std::string>{"held 0", "held 1", "held 2", "held 3", "held 4"}));
    std::cout << "the 5 messages the killed holder had received and not acknowledged reached the next holder "
              << took << " ms after the kill; redelivered flag on the first: "
              << (waiting.collector.redelivered("held 0") ? "set" : "not set") << std::endl;
}
