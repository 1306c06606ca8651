#ifndef PHAROLUX_TESTS_BROKERPROCESS_H
#define PHAROLUX_TESTS_BROKERPROCESS_H

#include "childprocess.h"
#include "tempdir.h"

#include <memory>
#include <string>

namespace PharoluxTest {

// Debian's ActiveMQ broker on a free loopback port, run through scripts/broker.
// stop() and start() again keep the port, for reconnection tests.
class BrokerProcess
{
public:
    struct Options
    {
        // With a user name the broker accepts only that login.
        std::string user;
        std::string password;
        // On the broker's tcp transport connector URI (for example
        // "wireFormat.maxInactivityDuration=0").
        std::string connectorOptions;
        // XML put into the broker element of the configuration beside what
        // scripts/broker writes (a destinationPolicy, for one).
        std::string brokerElements;
        // A TLS connector (ssl://127.0.0.1:sslPort()) beside the tcp one. Its
        // certificate is made at the start, signed by a test CA of its own
        // (caCertificate()), for these names (its subjectAltName).
        bool tls = false;
        std::string certificateNames = "DNS:localhost";
        // On the TLS connector's URI (for example
        // "transport.enabledProtocols=TLSv1.2").
        std::string tlsConnectorOptions;
        // A folder of persistent messages that another broker may share: the
        // one that locks it first serves, the other waits without listening
        // (start() then returns at once; waitUntilListening() waits).
        std::string sharedStore;
    };

    explicit BrokerProcess(const std::string& user = std::string(), const std::string& password = std::string(),
                           const std::string& connectorOptions = std::string(),
                           const std::string& brokerElements = std::string());
    explicit BrokerProcess(const Options& options);
    ~BrokerProcess();

    void start();
    void stop();
    bool waitUntilListening(std::chrono::milliseconds timeout);
    // For example SIGSTOP and SIGCONT, to make the broker fall silent.
    void sendSignal(int signalNumber) { if (process) process->sendSignal(signalNumber); }

    int port() const { return brokerPort; }
    std::string tcpUri() const { return "tcp://127.0.0.1:" + std::to_string(brokerPort); }
    std::string output() { return process ? process->standardOutput() + process->standardError() : std::string(); }

    // With Options::tls: the TLS port, and an ssl:// URI of it by a name (or
    // address) of the machine; and the PEM files of the CA that signed the
    // broker's certificate and of another one, which did not.
    int sslPort() const { return tlsPort; }
    std::string sslUri(const std::string& host = "localhost") const
    {
        return "ssl://" + host + ":" + std::to_string(tlsPort);
    }
    std::string caCertificate() const { return dir.file("tls/ca.pem"); }
    std::string otherCaCertificate() const { return dir.file("tls/other-ca.pem"); }

private:
    void makeKeyStore(const std::string& names);

    TempDir dir;
    Options settings;
    std::string script;
    int brokerPort;
    int tlsPort = 0;
    std::unique_ptr<ChildProcess> process;
};

} // namespace PharoluxTest

#endif
