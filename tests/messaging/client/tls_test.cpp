// ssl:// brokers: Debian's broker with a TLS connector whose certificate a
// test CA signed, the Java publisher on its tcp:// connector, and OpenSSL's
// own server where the broker cannot play the part (an old protocol, a peer
// that stops reading). One broker serves every test of this program.

#include "brokerprocess.h"
#include "cmsexception.h"
#include "connection.h"
#include "connectionfactory.h"
#include "cuttableproxy.h"
#include "javapeer.h"
#include "messageconsumer.h"
#include "ports.h"
#include "recorder.h"
#include "session.h"
#include "stderrtap.h"
#include "tcpsocket.h"
#include "tempdir.h"
#include "tlscontext.h"
#include "tlssocket.h"
#include "topic.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

BrokerProcess* sharedBroker = nullptr;

// The one broker, started before the first test and stopped after the last.
class SharedBroker : public ::testing::Environment
{
public:
    void SetUp() override
    {
        BrokerProcess::Options options;
        options.tls = true;
        options.certificateNames = "DNS:localhost";
        broker = std::make_unique<BrokerProcess>(options);
        sharedBroker = broker.get();
    }
    void TearDown() override
    {
        sharedBroker = nullptr;
        broker.reset();
    }

private:
    std::unique_ptr<BrokerProcess> broker;
};

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SharedBroker);

BrokerProcess& broker()
{
    return *sharedBroker;
}

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// A connection with one consumer of the topic feeding a recorder.
struct Subscriber
{
    Subscriber(const std::string& uri, const std::string& caFile, const std::string& topicName)
    {
        std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
        factory->setTrustedCertificates(caFile);
        connection.reset(factory->createConnection());
        connection->setExceptionListener(&recorder);
        connection->setTransportListener(&recorder);
        connection->start();
        session.reset(connection->createSession(cms::Session::AUTO_ACKNOWLEDGE));
        topic.reset(session->createTopic(topicName));
        consumer.reset(session->createConsumer(topic.get()));
        consumer->setMessageListener(&recorder);
    }
    ~Subscriber()
    {
        session->close();
        connection->close();
    }

    Recorder recorder;
    std::unique_ptr<cms::Connection> connection;
    std::unique_ptr<cms::Session> session;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> consumer;
};

// Why createConnection refused; empty when it did not.
std::string refusal(const std::string& uri, const std::string& caFile,
                    std::function<bool()> cancelled = std::function<bool()>())
{
    std::unique_ptr<cms::ConnectionFactory> factory(cms::ConnectionFactory::createCMSConnectionFactory(uri));
    factory->setTrustedCertificates(caFile);
    if (cancelled)
        factory->setConnectCancellation(std::move(cancelled));
    try {
        std::unique_ptr<cms::Connection> connection(factory->createConnection());
    } catch (const cms::CMSException& exception) {
        std::string text = exception.getMessage();
        for (const std::string& cause : exception.getCauses())
            text += " | " + cause;
        return text;
    }
    return std::string();
}

// Publishes the alarm until the subscriber has it: a link that was just
// restored may take its subscription back a moment after the publisher sent.
bool publishUntilReceived(Subscriber& subscriber, const std::string& topic, const std::string& pv)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!JavaPeer::publish(broker().tcpUri(), topic, {alarm(pv, "MAJOR")}).empty())
            return false;
        if (subscriber.recorder.waitForName("epics://" + pv, 5s))
            return true;
    }
    return false;
}

// A TCP port that accepts connections and never says a word.
class SilentListener
{
public:
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        listenPort = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    int port() const { return listenPort; }

private:
    int fd = -1;
    int listenPort = 0;
};

// OpenSSL's test server with the broker's certificate and the given options.
// The broker's key files (tls/NAME.pem and tls/NAME.key) of the certificate
// shown by default.
std::unique_ptr<ChildProcess> openSslServer(int port, const std::vector<std::string>& options,
                                            const std::string& certificate = "broker")
{
    const std::string tls = broker().caCertificate().substr(0, broker().caCertificate().rfind('/'));
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", tls + "/" + certificate + ".pem", "-key", tls + "/" + certificate + ".key"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto server = std::make_unique<ChildProcess>(argv);
    if (!waitForPort(port, 20s))
        throw std::runtime_error("openssl s_server did not start: " + server->standardError());
    return server;
}

} // namespace

TEST(Tls, AlarmsArriveOverTlsFromAPublisherOnTcp)
{
    Subscriber subscriber(broker().sslUri(), broker().caCertificate(), "TLS.ALARMS");
    ASSERT_EQ(JavaPeer::publish(broker().tcpUri(), "TLS.ALARMS",
                                {alarm("tls:one", "MAJOR"), alarm("tls:two", "MINOR"), "flood:300"}),
              "");
    ASSERT_TRUE(subscriber.recorder.waitFor(60s, [&] { return subscriber.recorder.names.size() >= 302; }));
    EXPECT_EQ(subscriber.recorder.names[0], "epics://tls:one");
    EXPECT_EQ(subscriber.recorder.names[1], "epics://tls:two");
    EXPECT_EQ(subscriber.recorder.names[301], "epics://flood:299");
    EXPECT_TRUE(subscriber.recorder.exceptions.empty());

    // The usual options hold over TLS, and the TLS ones of the Java clients.
    Subscriber pinned(broker().sslUri() + "?socket.enabledProtocols=TLSv1.2&socket.verifyHostName=true"
                                          "&wireFormat.maxInactivityDuration=3000&wireFormat.cacheEnabled=false"
                                          "&keepAliveInterval=1000",
                      broker().caCertificate(), "TLS.PINNED");
    ASSERT_EQ(JavaPeer::publish(broker().tcpUri(), "TLS.PINNED", {alarm("tls:pinned", "MAJOR")}), "");
    EXPECT_TRUE(pinned.recorder.waitForName("epics://tls:pinned", 30s));
}

TEST(Tls, AWrongCaOrHostNameIsRefusedWithItsReason)
{
    const std::string other = refusal(broker().sslUri(), broker().otherCaCertificate());
    EXPECT_NE(other.find("Cannot connect to the message broker " + broker().sslUri() + ": " + broker().sslUri()
                         + ": TLS handshake failed: certificate verify failed: unable to get local issuer certificate"),
              std::string::npos)
        << other;
    EXPECT_NE(other.find("(the broker's certificate /CN=Pharolux Test Broker, issued by /CN=Pharolux Test Broker CA; "
                         "trusted: the CA certificates in " + broker().otherCaCertificate() + " (ActiveMQCACertificates))"),
              std::string::npos)
        << other;

    // The system's CAs do not know the test CA either.
    const std::string system = refusal(broker().sslUri(), "");
    EXPECT_NE(system.find("certificate verify failed: unable to get local issuer certificate"), std::string::npos)
        << system;
    EXPECT_NE(system.find("trusted: the system's CA certificates"), std::string::npos) << system;

    // The certificate names localhost, not the address.
    const std::string address = refusal(broker().sslUri("127.0.0.1"), broker().caCertificate());
    EXPECT_NE(address.find("TLS handshake failed: certificate verify failed: host name mismatch: the broker's "
                           "certificate is for DNS:localhost, not the address 127.0.0.1"),
              std::string::npos)
        << address;

    const std::string missing = refusal(broker().sslUri(), broker().caCertificate() + ".gone");
    EXPECT_NE(missing.find("cannot read the CA certificates " + broker().caCertificate()
                           + ".gone (ActiveMQCACertificates): No such file or directory"),
              std::string::npos)
        << missing;

    TempDir dir;
    TempDir::writeFile(dir.file("empty.pem"), "no certificates here\n");
    const std::string empty = refusal(broker().sslUri(), dir.file("empty.pem"));
    EXPECT_NE(empty.find("no CA certificate could be read from " + dir.file("empty.pem")), std::string::npos) << empty;
}

TEST(Tls, APortWithoutTlsOrWithAnOldProtocolIsRefusedWithItsReason)
{
    const std::string plain = refusal("ssl://localhost:" + std::to_string(broker().port()), broker().caCertificate());
    EXPECT_NE(plain.find("TLS handshake failed: "), std::string::npos) << plain;
    // The broker may close before or after it has sent its first frame.
    EXPECT_NE(plain.find("is this the broker's ssl:// port, not a tcp:// one?)"), std::string::npos) << plain;

    // TLS 1.1 only: OpenSSL's server, since the broker's Java has it off.
    const int port = freePort();
    auto server = openSslServer(port, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    const std::string old = refusal("ssl://localhost:" + std::to_string(port), broker().caCertificate());
    EXPECT_NE(old.find("TLS handshake failed: "), std::string::npos) << old;
    EXPECT_NE(old.find("(the broker offers no TLS version from 1.2 on; older ones are refused)"), std::string::npos)
        << old;
}

// The server name goes with a name, not with an address: OpenSSL's server
// shows the broker's certificate only to a client that asks for localhost,
// and a CA certificate of no use to anyone else.
TEST(Tls, TheServerNameIsSentForANameNotForAnAddress)
{
    const std::string tls = broker().caCertificate().substr(0, broker().caCertificate().rfind('/'));
    const int port = freePort();
    auto server = openSslServer(port, {"-servername", "localhost", "-cert2", tls + "/broker.pem", "-key2",
                                       tls + "/broker.key"},
                                "other-ca");
    openwire::TlsContext context(broker().caCertificate(), 2, 3);
    EXPECT_NO_THROW(openwire::TlsSocket::connect(openwire::TcpSocket::connect("localhost", port, 5000, {}),
                                                 "localhost", context, 5000, {}));
    try {
        openwire::TlsSocket::connect(openwire::TcpSocket::connect("127.0.0.1", port, 5000, {}), "127.0.0.1", context,
                                     5000, {});
        ADD_FAILURE() << "the certificate for no name was taken";
    } catch (std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("certificate verify failed: self-signed certificate (the broker's "
                                                 "certificate /CN=Pharolux Other Test CA"),
                  std::string::npos)
            << error.what();
    }
}

// The wait for a broker that accepts and never answers the handshake ends
// with the handshake's time limit, or at once when the caller gives up.
TEST(Tls, AHandshakeThatNeverEndsIsBoundedAndCancellable)
{
    SilentListener silent;
    const std::string uri = "ssl://localhost:" + std::to_string(silent.port());
    auto started = std::chrono::steady_clock::now();
    const std::string timedOut = refusal(uri + "?connectionTimeout=700", broker().caCertificate());
    EXPECT_NE(timedOut.find("no TLS handshake with the broker within 700 ms"), std::string::npos) << timedOut;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    started = std::chrono::steady_clock::now();
    const auto stopAt = started + 500ms;
    const std::string stopped = refusal("failover:(" + uri + ")", broker().caCertificate(),
                                        [stopAt] { return std::chrono::steady_clock::now() >= stopAt; });
    EXPECT_NE(stopped.find("Stopped while waiting for the message broker"), std::string::npos) << stopped;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Failover over a TLS link and a plain one to the same broker, each behind
// a proxy that can cut it: when one goes the other takes over, both ways.
TEST(Tls, FailoverBetweenAnSslAndATcpBroker)
{
    CuttableProxy secure(broker().sslPort());
    CuttableProxy plain(broker().port());
    StderrTap errors;
    const std::string secureUri = "ssl://localhost:" + std::to_string(secure.port());
    Subscriber subscriber("failover:(" + secureUri + "," + plain.tcpUri()
                              + ")?randomize=false&initialReconnectDelay=50&maxReconnectDelay=200",
                          broker().caCertificate(), "TLS.FAILOVER");
    ASSERT_EQ(secure.openConnections(), 1);
    ASSERT_EQ(plain.openConnections(), 0);
    ASSERT_TRUE(publishUntilReceived(subscriber, "TLS.FAILOVER", "over:tls"));

    // The proxy closes both sockets: the broker is gone without close_notify.
    secure.cut();
    ASSERT_TRUE(errors.waitFor("Connection to the message broker " + plain.tcpUri() + " restored.", 30s))
        << errors.text();
    EXPECT_NE(errors.text().find("Connection to the message broker " + secureUri
                                 + " interrupted (the broker closed the connection without ending TLS)"),
              std::string::npos)
        << errors.text();
    ASSERT_TRUE(publishUntilReceived(subscriber, "TLS.FAILOVER", "over:tcp"));

    secure.restore();
    plain.cut();
    ASSERT_TRUE(errors.waitFor("Connection to the message broker " + secureUri + " restored.", 30s)) << errors.text();
    ASSERT_TRUE(publishUntilReceived(subscriber, "TLS.FAILOVER", "over:tls:again"));
    EXPECT_TRUE(subscriber.recorder.exceptions.empty());
    EXPECT_EQ(subscriber.recorder.interruptions, 2);
    EXPECT_EQ(subscriber.recorder.resumptions, 2);
}

// A failover URI waits at start until a member answers, and a member whose
// handshake fails is one more failed attempt, reported with its reason.
TEST(Tls, FailoverTriesAgainAfterAFailedHandshake)
{
    StderrTap errors;
    const std::string wrongName = broker().sslUri("127.0.0.1");
    const std::string uri = "failover:(" + wrongName + ")?maxReconnectAttempts=2&initialReconnectDelay=50";
    const std::string failed = refusal(uri, broker().caCertificate());
    EXPECT_NE(failed.find("failover gave up after its start-up attempts"), std::string::npos) << failed;
    EXPECT_NE(failed.find(wrongName + ": TLS handshake failed: certificate verify failed: host name mismatch"),
              std::string::npos)
        << failed;
    EXPECT_NE(errors.text().find("Cannot reach the message broker, still trying: " + wrongName + ": TLS handshake failed: "
                                 "certificate verify failed: host name mismatch"),
              std::string::npos)
        << errors.text();
}

// A plain ssl:// link that is lost is reported to the exception listener,
// as a tcp:// one is; a broker that falls silent is noticed over TLS too.
TEST(Tls, ALostOrSilentLinkIsNoticed)
{
    {
        CuttableProxy secure(broker().sslPort());
        const std::string uri = "ssl://localhost:" + std::to_string(secure.port());
        Subscriber subscriber(uri, broker().caCertificate(), "TLS.LOST");
        secure.cut();
        ASSERT_TRUE(subscriber.recorder.waitFor(30s, [&] { return !subscriber.recorder.exceptions.empty(); }));
        EXPECT_NE(subscriber.recorder.exceptions[0].find("Connection to the message broker " + uri
                                                         + " lost: the broker closed the connection without "
                                                           "ending TLS"),
                  std::string::npos)
            << subscriber.recorder.exceptions[0];
    }

    Subscriber subscriber(broker().sslUri() + "?keepAliveInterval=300&keepAliveTimeout=300", broker().caCertificate(),
                          "TLS.SILENT");
    broker().sendSignal(SIGSTOP);
    const bool noticed = subscriber.recorder.waitFor(20s, [&] { return !subscriber.recorder.exceptions.empty(); });
    broker().sendSignal(SIGCONT);
    ASSERT_TRUE(noticed);
    EXPECT_NE(subscriber.recorder.exceptions[0].find("no answer from the message broker within 300 ms to a keep-alive"),
              std::string::npos)
        << subscriber.recorder.exceptions[0];
}

// Writes to a peer that stops reading for a while wait for it and go on
// where they stopped, while the reader goes on reading: OpenSSL's server
// sends each line back reversed.
TEST(Tls, WritesWaitForAPeerThatStopsReadingWhileTheReaderReads)
{
    const int port = freePort();
    auto server = openSslServer(port, {"-rev"});
    openwire::TlsContext context(broker().caCertificate(), 2, 3);
    auto socket = openwire::TlsSocket::connect(openwire::TcpSocket::connect("localhost", port, 5000, {}), "localhost",
                                               context, 5000, {});
    EXPECT_NE(socket->description().find("TLSv1."), std::string::npos) << socket->description();

    std::string block;
    for (int line = 0; line < 64; ++line)
        block += std::string(1023, 'x') + "\n";
    const int blocks = 256; // 16 MiB, far more than the socket buffers hold
    const std::size_t total = blocks * block.size() + 4;

    server->sendSignal(SIGSTOP);
    std::atomic<bool> done{false};
    std::string failure;
    std::thread writer([&] {
        try {
            for (int i = 0; i < blocks; ++i)
                socket->sendAll(block.data(), block.size());
            socket->sendAll("abc\n", 4);
        } catch (std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    struct Join
    {
        std::thread& thread;
        ChildProcess& server;
        ~Join()
        {
            server.sendSignal(SIGCONT);
            thread.join();
        }
    } join{writer, *server};

    // A reader meanwhile waits its time and returns.
    std::vector<char> buffer(64 * 1024);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(socket->receive(buffer.data(), buffer.size(), 300), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(done.load());

    server->sendSignal(SIGCONT);
    std::size_t received = 0;
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (received < total && std::chrono::steady_clock::now() < deadline) {
        const std::size_t got = socket->receive(buffer.data(), buffer.size(), 1000);
        received += got;
        last = (last + std::string(buffer.data(), got));
        last = last.substr(last.size() > 8 ? last.size() - 8 : 0);
    }
    EXPECT_EQ(received, total);
    EXPECT_EQ(last.substr(last.size() - 4), "cba\n");
    EXPECT_TRUE(done.load());
    EXPECT_EQ(failure, "");

    // shutdown() wakes a reader that waits, which then fails.
    std::thread waker([&] {
        std::this_thread::sleep_for(200ms);
        socket->shutdown();
    });
    const auto waiting = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            while (true)
                socket->receive(buffer.data(), buffer.size(), 5000);
        },
        std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - waiting, 4s);
    waker.join();
}
