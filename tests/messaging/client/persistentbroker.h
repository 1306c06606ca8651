#ifndef PHAROLUX_TESTS_PERSISTENTBROKER_H
#define PHAROLUX_TESTS_PERSISTENTBROKER_H

#include "childprocess.h"
#include "tempdir.h"

#include <memory>
#include <string>

namespace PharoluxTest {

// Debian's ActiveMQ broker as scripts/broker runs it, but keeping persistent
// messages in its folder (KahaDB), so that they outlive a restart: the
// script's broker is non-persistent, and the broker ignores a persistence
// adapter put beside persistent="false". stop() and start() keep the port
// and the folder.
class PersistentBroker
{
public:
    PersistentBroker();
    ~PersistentBroker();

    void start();
    void stop();

    std::string tcpUri() const { return "tcp://127.0.0.1:" + std::to_string(brokerPort); }
    std::string output() { return process ? process->standardOutput() + process->standardError() : std::string(); }

private:
    TempDir dir;
    std::string script;
    int brokerPort;
    std::unique_ptr<ChildProcess> process;
};

} // namespace PharoluxTest

#endif
