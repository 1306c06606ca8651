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
    // With a user name the broker accepts only that login. Connector options
    // go on the broker's transport connector URI (for example
    // "wireFormat.maxInactivityDuration=0"). Broker elements are XML put into
    // the broker element of the configuration beside what scripts/broker
    // writes (a destinationPolicy, for one).
    explicit BrokerProcess(const std::string& user = std::string(), const std::string& password = std::string(),
                           const std::string& connectorOptions = std::string(),
                           const std::string& brokerElements = std::string());
    ~BrokerProcess();

    void start();
    void stop();
    // For example SIGSTOP and SIGCONT, to make the broker fall silent.
    void sendSignal(int signalNumber) { if (process) process->sendSignal(signalNumber); }

    int port() const { return brokerPort; }
    std::string tcpUri() const { return "tcp://127.0.0.1:" + std::to_string(brokerPort); }
    std::string output() { return process ? process->standardOutput() + process->standardError() : std::string(); }

private:
    TempDir dir;
    std::string user;
    std::string password;
    std::string connectorOptions;
    std::string script;
    int brokerPort;
    std::unique_ptr<ChildProcess> process;
};

} // namespace PharoluxTest

#endif
