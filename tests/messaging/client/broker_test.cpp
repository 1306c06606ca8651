// The messaging layer against Debian's real broker, with the Java JMS
// publisher playing the alarm server.

#include "brokerprocess.h"
#include "bytesmessage.h"
#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "exceptionlistener.h"
#include "javapeer.h"
#include "mapmessage.h"
#include "messageconsumer.h"
#include "messagelistener.h"
#include "ports.h"
#include "session.h"
#include "sharedbroker.h"
#include "textmessage.h"
#include "topic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Keeps copies of what a consumer receives, and the connection's exceptions.
class Recorder : public cms::MessageListener, public cms::ExceptionListener
{
public:
    // Runs on a thread of the library, which is why the message is cloned: the vector owns the
    // clone, so a test can read it after this call has returned.
    void onMessage(const cms::Message* message) override
    {
        // The mask belongs to the calling thread, so it has to be read here, inside the callback.
        // It needs no lock because it touches only the atomic flag.
        noteSignalMask();
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(message->clone());
        changed.notify_all();
    }

    // Keeps only the exception's text, in order of arrival. Nothing clears the list, so a test can
    // also count how often a loss was reported.
    void onException(const cms::CMSException& exception) override
    {
        noteSignalMask();
        std::lock_guard<std::mutex> lock(mutex);
        exceptions.push_back(exception.getMessage());
        changed.notify_all();
    }

    // Waits for at least count messages and returns true at once if they are already there; false
    // means the timeout passed. The predicate is checked under the lock, so a message that arrives
    // before the wait begins is not missed.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }

    // Satisfied by any exception recorded since the recorder was made, not just by a new one. A
    // test that waits for a particular loss must know that the list was empty before.
    bool waitForException(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return !exceptions.empty(); });
    }

    std::size_t messageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }

    // The library's threads must leave termination signals to the
    // application's own threads.
    void noteSignalMask()
    {
        sigset_t current;
        // With a null set, pthread_sigmask changes nothing and ignores its first argument; it only
        // writes the calling thread's present mask to current.
        pthread_sigmask(SIG_BLOCK, nullptr, &current);
        // A member of the mask is a blocked signal. One of the three left unblocked is enough to
        // raise the flag, and nothing lowers it again, so a single bad callback shows at the end
        // of the test.
        if (!sigismember(&current, SIGTERM) || !sigismember(&current, SIGINT) || !sigismember(&current, SIGHUP))
            signalsOpen = true;
    }

    // Atomic because the callbacks set it before they take the mutex, while the test's thread
    // reads it.
    std::atomic<bool> signalsOpen{false};
    // Guards messages and exceptions while callbacks may still add to them. The tests read both
    // without it once a wait has returned and they expect nothing more to arrive.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<cms::Message>> messages;
    std::vector<std::string> exceptions;
};

// A connection with one session and one topic consumer feeding a recorder.
struct Subscriber
{
    // The exception listener is set before the connection starts, so that an early loss is
    // recorded too. The subscription is not durable: it gets only what is published while it
    // exists, so the tests build a Subscriber before they publish. The factory goes away at the
    // end of the constructor, while the connection lives on.
    Subscriber(const std::string& uri, const std::string& topicName, const std::string& user = "",
               const std::string& password = "")
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        connection.reset(factory->createConnection(user, password));
        connection->setExceptionListener(&recorder);
        connection->start();
        session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        topic.reset(session->createTopic(topicName));
        consumer.reset(session->createConsumer(topic.get()));
        consumer->setMessageListener(&recorder);
    }

    ~Subscriber()
    {
        // Closed here, while the recorder and all the handles still exist, and the session before
        // the connection it belongs to.
        session->close();
        connection->close();
    }

    // Declared first and therefore destroyed last: the connection and the consumer hold its
    // address as their listener, so it has to outlive them.
    Recorder recorder;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

// Gives null for a message of another kind. The pointer is borrowed from the recorder's clone and
// stays valid when the vector grows, since only the owning pointers move.
const cms::MapMessage* asMap(const std::unique_ptr<cms::Message>& message)
{
    return dynamic_cast<const cms::MapMessage*>(message.get());
}

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

} // namespace

TEST(BrokerMessaging, EveryMessageKindArrivesDecoded)
{
    const std::string broker = SharedBroker::tcpUri();
    // A topic of its own keeps this test from hearing what other tests publish on the same broker.
    const std::string topic = SharedBroker::uniqueName("KINDS");
    Subscriber subscriber(broker, topic);
    ASSERT_EQ(JavaPeer::publish(broker, topic,
                                {alarm("pv:one", "MAJOR"), "text:h\u00e9llo", "bytes:abc", "plain", "typed"}),
              "");
    // An assertion that ends the test, because the code below indexes messages 0 to 4 in the order
    // of the specifications published above.
    ASSERT_TRUE(subscriber.recorder.waitForMessages(5));
    auto& messages = subscriber.recorder.messages;

    const cms::MapMessage* first = asMap(messages[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getString("NAME"), "epics://pv:one");
    EXPECT_EQ(first->getString("SEVERITY"), "MAJOR");

    auto* text = dynamic_cast<const cms::TextMessage*>(messages[1].get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getText(), "h\u00e9llo");

    auto* bytes = dynamic_cast<const cms::BytesMessage*>(messages[2].get());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->getBodyBytes(), (std::vector<unsigned char>{'a', 'b', 'c'}));

    // A message that is neither map nor text must still be delivered, and must keep its place
    // between the others.
    EXPECT_EQ(dynamic_cast<const cms::MapMessage*>(messages[3].get()), nullptr);
    EXPECT_EQ(dynamic_cast<const cms::TextMessage*>(messages[3].get()), nullptr);

    const cms::MapMessage* typed = asMap(messages[4]);
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->getBoolean("boolean"));
    // The cast makes the check independent of the sign of the returned type: the byte 0xFE is 254
    // when unsigned and -2 when signed.
    EXPECT_EQ(static_cast<signed char>(typed->getByte("byte")), -2);
    EXPECT_EQ(typed->getChar("char"), u'Z');
    EXPECT_EQ(typed->getShort("short"), -300);
    EXPECT_EQ(typed->getInt("int"), 123456789);
    EXPECT_EQ(typed->getLong("long"), -5);
    EXPECT_EQ(typed->getFloat("float"), 1.5f);
    EXPECT_EQ(typed->getDouble("double"), -2.25);
    // A number may be read as a string, but the same entry read as a char throws, as checked
    // further down.
    EXPECT_EQ(typed->getString("int"), "123456789");
    // Java's modified UTF-8 (two-byte zero, surrogate pair) as valid UTF-8.
    EXPECT_EQ(typed->getString("string"), std::string("h\xc3\xa9\0\xe2\x82\xac\xf0\x9f\x98\x80", 11));
    EXPECT_EQ(typed->getBytes("bytes"), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(typed->getString("long string"), std::string(9000, 'x'));
    // A null entry is still present in the map and reports a type of its own.
    EXPECT_EQ(typed->getValueType("null"), cms::MapMessage::NULL_TYPE);
    EXPECT_EQ(typed->getStringProperty("origin"), "typed");
    EXPECT_EQ(typed->getIntProperty("answer"), 42);
    EXPECT_THROW(typed->getChar("int"), cms::CMSException);
    EXPECT_FALSE(subscriber.recorder.signalsOpen);
}

// Each OpenWire version the client may negotiate, and bodies compressed by
// the publisher; the order of delivery is the broker's.
TEST(BrokerMessaging, VersionsAndCompression)
{
    const std::string broker = SharedBroker::tcpUri();
    struct Case
    {
        int version;
        bool compressed;
    };
    const Case cases[] = {{1, false}, {6, false}, {9, true}, {12, false}, {12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.compressed ? ", compressed" : ""));
        const std::string topic =
            SharedBroker::uniqueName("VERSION" + std::to_string(c.version) + (c.compressed ? "Z" : ""));
        // Only the subscriber's address names a version; the publisher's is left as it is.
        Subscriber subscriber(broker + "?wireFormat.version=" + std::to_string(c.version), topic);
        // Only the publisher is told to compress. The subscriber has no such option and must
        // recognise a compressed body from the message itself.
        const std::string publisherUri = broker + (c.compressed ? "?jms.useCompression=true" : "");
        ASSERT_EQ(JavaPeer::publish(publisherUri, topic,
                                    {alarm("pv:1", "MAJOR"), alarm("pv:2", "MINOR"), "text:between", "bytes:xyz",
                                     alarm("pv:3", "MAJOR_ACK")}),
                  "");
        ASSERT_TRUE(subscriber.recorder.waitForMessages(5));
        auto& messages = subscriber.recorder.messages;
        ASSERT_NE(asMap(messages[0]), nullptr);
        EXPECT_EQ(asMap(messages[0])->getString("NAME"), "epics://pv:1");
        EXPECT_EQ(asMap(messages[1])->getString("SEVERITY"), "MINOR");
        EXPECT_EQ(dynamic_cast<const cms::TextMessage*>(messages[2].get())->getText(), "between");
        EXPECT_EQ(dynamic_cast<const cms::BytesMessage*>(messages[3].get())->getBodyBytes(),
                  (std::vector<unsigned char>{'x', 'y', 'z'}));
        EXPECT_EQ(asMap(messages[4])->getString("SEVERITY"), "MAJOR_ACK");
    }
}

// More messages than the prefetch window: acknowledgements must keep the
// broker delivering.
TEST(BrokerMessaging, PrefetchWindowNeverStalls)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("WINDOW");
    // 500 messages are fifty times this window of 10, so without acknowledgements delivery would
    // stop long before the end.
    Subscriber subscriber(broker + "?jms.prefetchPolicy.topicPrefetch=10", topic);
    ASSERT_EQ(JavaPeer::publish(broker, topic, {"flood:500"}), "");
    ASSERT_TRUE(subscriber.recorder.waitForMessages(500));
    // The publisher numbers the flood from 0, so the message at index 499 is the last. With the
    // one at 250 it shows that none was lost, doubled or moved ahead of these places.
    EXPECT_EQ(asMap(subscriber.recorder.messages[499])->getString("NAME"), "epics://flood:499");
    EXPECT_EQ(asMap(subscriber.recorder.messages[250])->getString("NAME"), "epics://flood:250");
}

TEST(BrokerMessaging, LoginIsChecked)
{
    // A broker of its own, because this one demands a user name and password.
    BrokerProcess broker("alarm", "secret");
    std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(broker.tcpUri()));
    try {
        // The login is part of createConnection, so a refusal is thrown here and not at the first
        // use of the connection.
        std::unique_ptr<cms::Connection> refused(factory->createConnection("alarm", "wrong"));
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (cms::CMSException& exception) {
        EXPECT_NE(exception.getMessage().find("User name [alarm] or password is invalid."), std::string::npos)
            << exception.getMessage();
        EXPECT_NE(exception.getStackTraceString().find("java.lang.SecurityException"), std::string::npos);
    }
    // The same under failover: a refusal is an answer, not a reason to retry.
    std::unique_ptr<cms::ConnectionFactory> failover(
        cms::ConnectionFactory::createCMSConnectionFactory("failover:(" + broker.tcpUri() + ")"));
    EXPECT_THROW(std::unique_ptr<cms::Connection>(failover->createConnection("", "")), cms::CMSException);

    // The right password works against the same broker, which shows that the refusals above were
    // due to the login and not to an unreachable broker.
    Subscriber subscriber(broker.tcpUri(), "LOGIN", "alarm", "secret");
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "LOGIN", {alarm("pv:x", "MAJOR")}, "alarm", "secret"), "");
    EXPECT_TRUE(subscriber.recorder.waitForMessages(1));
}

TEST(BrokerMessaging, UnreachableBrokerFailsInCreateConnection)
{
    const int port = freePort();
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    // The port is known only at run time. The loop turns the empty entry into the plain address
    // and puts the address in place of the word ADDRESS; the last entry is used as written.
    const char* uris[] = {
        "",
        "failover:(ADDRESS)?startupMaxReconnectAttempts=2&initialReconnectDelay=10",
        "failover:ADDRESS?maxReconnectAttempts=1&initialReconnectDelay=10",
        "tcp://127.0.0.1:1?bogus=1",
    };
    for (std::string uri : uris) {
        if (uri.empty())
            uri = address;
        const auto at = uri.find("ADDRESS");
        if (at != std::string::npos)
            uri.replace(at, 7, address);
        SCOPED_TRACE(uri);
        // Outside the expectation on purpose of the check: the factory must accept each address,
        // and the failure must come from createConnection.
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(std::unique_ptr<cms::Connection>(factory->createConnection("", "")), cms::CMSException);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

// Failover across a broker restart: the outage is reported, the
// subscription comes back and later alarms arrive. A plain TCP connection
// instead reports the loss to the exception listener.
TEST(BrokerMessaging, BrokerRestart)
{
    // Stopped and started below, so it cannot be the broker that other tests share.
    BrokerProcess broker;
    // Begins before the subscribers exist, so that everything the library prints about their links
    // is caught.
    testing::internal::CaptureStderr();
    Subscriber failover("failover:(" + broker.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=1000",
                        "RESTART");
    Subscriber plain(broker.tcpUri(), "RESTART");
    Subscriber limited("failover:(" + broker.tcpUri() + ")?maxReconnectAttempts=2&initialReconnectDelay=100",
                       "RESTART");
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "RESTART", {alarm("pv:before", "MAJOR")}), "");
    ASSERT_TRUE(failover.recorder.waitForMessages(1));
    ASSERT_TRUE(plain.recorder.waitForMessages(1));

    broker.stop();
    EXPECT_TRUE(plain.recorder.waitForException(30s));
    // Failover with a limit tells its listener once the attempts are spent;
    // from then on nothing new can wait for a restoration that never comes.
    EXPECT_TRUE(limited.recorder.waitForException(30s));
    // The call must fail at once with an exception instead of blocking until a link returns.
    EXPECT_THROW(std::unique_ptr<cms::Session>(limited.connection->createSession()), cms::CMSException);
    broker.start();

    // The subscription is restored some time after the broker is back;
    // publish until an alarm gets through.
    bool arrived = false;
    // A topic keeps nothing for a subscriber that is away, so an alarm published before the
    // subscription is back is lost to it. Each round publishes a new one and waits up to 5
    // seconds, for ten rounds at most.
    for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
        ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "RESTART", {alarm("pv:after", "MINOR")}), "");
        // Two messages: pv:before from before the outage and one pv:after.
        arrived = failover.recorder.waitForMessages(2, 5s);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrived);
    EXPECT_EQ(asMap(failover.recorder.messages.back())->getString("NAME"), "epics://pv:after");
    // An outage that failover repairs goes to standard error and never to the exception listener.
    EXPECT_TRUE(failover.recorder.exceptions.empty());
    EXPECT_NE(errors.find("Connection to the message broker " + broker.tcpUri() + " interrupted"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Connection to the message broker " + broker.tcpUri() + " restored."), std::string::npos)
        << errors;
    // The listeners report the losses; the library does not say it again.
    EXPECT_EQ(errors.find(broker.tcpUri() + " lost"), std::string::npos) << errors;
    // Exactly one: a lost link is reported once, however long the broker stays away.
    ASSERT_EQ(plain.recorder.exceptions.size(), 1u);
    EXPECT_NE(plain.recorder.exceptions[0].find(broker.tcpUri() + " lost"), std::string::npos);
    EXPECT_FALSE(plain.recorder.signalsOpen);
    EXPECT_FALSE(failover.recorder.signalsOpen);
    ASSERT_EQ(limited.recorder.exceptions.size(), 1u);
    EXPECT_NE(limited.recorder.exceptions[0].find("failover gave up reconnecting after 2 attempts"), std::string::npos)
        << limited.recorder.exceptions[0];
}

// A frame above the configured maximum ends that connection with a clear
// error; under failover the connection comes back and delivery goes on.
TEST(BrokerMessaging, OversizedFrameEndsTheConnection)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("BIG");
    testing::internal::CaptureStderr();
    // The limit applies to what this client receives; the publisher's address carries none, so the
    // large message does reach the broker.
    Subscriber plain(broker + "?wireFormat.maxFrameSize=1024", topic);
    Subscriber failover("failover:(" + broker + ")?wireFormat.maxFrameSize=1024&initialReconnectDelay=50", topic);
    // 3000 characters of text alone exceed the 1024 bytes allowed, whatever the rest of the frame
    // adds.
    ASSERT_EQ(JavaPeer::publish(broker, topic, {"text:" + std::string(3000, 'x')}), "");
    ASSERT_TRUE(plain.recorder.waitForException(30s));
    EXPECT_NE(plain.recorder.exceptions[0].find("exceeds the limit of 1024 bytes"), std::string::npos)
        << plain.recorder.exceptions[0];

    bool arrived = false;
    for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
        ASSERT_EQ(JavaPeer::publish(broker, topic, {alarm("pv:small", "MAJOR")}), "");
        arrived = failover.recorder.waitForMessages(1, 5s);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrived);
    // The small alarm is the first message recorded, so the oversized one was neither delivered
    // nor sent again after the reconnect.
    EXPECT_EQ(asMap(failover.recorder.messages[0])->getString("NAME"), "epics://pv:small");
    EXPECT_TRUE(failover.recorder.exceptions.empty());
    EXPECT_NE(errors.find("restored."), std::string::npos) << errors;
}

// Keep-alive both ways: an idle consumer outlives the broker's inactivity
// check, and a broker that falls silent (stopped, its sockets still open)
// is taken for dead.
TEST(BrokerMessaging, KeepAlive)
{
    // A broker of its own, since the whole process is frozen below.
    BrokerProcess broker;
    // With these values the limit for a silent client is 500 + 2 * 2000 = 4500 ms, well within the
    // 7 seconds of idling below.
    Subscriber subscriber(broker.tcpUri() + "?wireFormat.maxInactivityDuration=2000"
                                            "&wireFormat.maxInactivityDurationInitalDelay=500",
                          "IDLE");
    // Longer than the broker's limit for a silent client (delay + 2 periods).
    std::this_thread::sleep_for(7s);
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "IDLE", {alarm("pv:idle", "MAJOR")}), "");
    EXPECT_TRUE(subscriber.recorder.waitForMessages(1));
    // Also needed for the next step: an exception already recorded would satisfy the wait below
    // before the broker had fallen silent.
    EXPECT_TRUE(subscriber.recorder.exceptions.empty());

    // A stopped process closes nothing, so the client sees no end of the connection and can notice
    // only that data stops coming.
    broker.sendSignal(SIGSTOP);
    const bool noticed = subscriber.recorder.waitForException(20s);
    // Resumed before the result is asserted: a failed assertion leaves the test at once, and the
    // cleanup would then face a frozen broker.
    broker.sendSignal(SIGCONT);
    ASSERT_TRUE(noticed);
    EXPECT_NE(subscriber.recorder.exceptions[0].find("nothing received from the message broker for 2000 ms"),
              std::string::npos)
        << subscriber.recorder.exceptions[0];
}
