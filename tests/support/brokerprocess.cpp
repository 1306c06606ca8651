#include "brokerprocess.h"

#include "ports.h"

#include <sys/stat.h>

#include <csignal>
#include <stdexcept>

namespace PharoluxTest {

namespace {

// A copy of scripts/broker that puts the elements into the configuration it
// writes, after the plugins; the rest of the script stays as it is.
std::string scriptWith(const std::string& elements, const TempDir& dir)
{
    const std::string original = PHAROLUX_SOURCE_DIR "/scripts/broker";
    std::string text = TempDir::readFile(original);
    const std::string anchor = "\n    $plugins\n";
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos)
        throw std::runtime_error(original + " has no line \"$plugins\" to put broker elements after");
    // Inside an unquoted here-document: the shell must leave them as they are.
    std::string quoted;
    for (char c : elements) {
        if (c == '$' || c == '`' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    text.insert(at + anchor.size(), "    " + quoted + "\n");
    const std::string copy = dir.file("broker-script");
    TempDir::writeFile(copy, text);
    if (chmod(copy.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + copy + " executable");
    return copy;
}

} // namespace

BrokerProcess::BrokerProcess(const std::string& user, const std::string& password,
                             const std::string& connectorOptions, const std::string& brokerElements)
    : user(user)
    , password(password)
    , connectorOptions(connectorOptions)
    , script(brokerElements.empty() ? std::string(PHAROLUX_SOURCE_DIR "/scripts/broker")
                                    : scriptWith(brokerElements, dir))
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
    std::vector<std::string> argv = {script, std::to_string(brokerPort), dir.path()};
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
