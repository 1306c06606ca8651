#include "brokerprocess.h"

#include "ports.h"

#include <csignal>
#include <stdexcept>

namespace PharoluxTest {

BrokerProcess::BrokerProcess(const std::string& user, const std::string& password,
                             const std::string& connectorOptions)
    : user(user)
    , password(password)
    , connectorOptions(connectorOptions)
    , brokerPort(freePort())
{
    start();
}

BrokerProcess::~BrokerProcess()
{
    stop();
}

void BrokerProcess::start()
{
    std::vector<std::string> argv = {PHAROLUX_SOURCE_DIR "/scripts/broker", std::to_string(brokerPort), dir.path()};
    if (!user.empty()) {
        argv.push_back(user);
        argv.push_back(password);
    }
    ChildProcess::Options options;
    options.newProcessGroup = true;
    if (!connectorOptions.empty())
        options.setEnvironment["PHAROLUX_BROKER_CONNECTOR_OPTIONS"] = connectorOptions;
    process = std::make_unique<ChildProcess>(argv, options);
    if (!waitForPort(brokerPort, std::chrono::seconds(60)))
        throw std::runtime_error("broker did not start on port " + std::to_string(brokerPort) + ":\n" + output());
}

void BrokerProcess::stop()
{
    if (!process)
        return;
    process->sendSignal(SIGTERM);
    if (process->waitForExit(std::chrono::seconds(20)) == -1)
        process->kill();
    process.reset();
}

} // namespace PharoluxTest
