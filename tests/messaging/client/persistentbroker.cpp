/*
 * Copies the broker script into a folder of its own with the persistence flag turned on, and runs
 * that copy as a child process. The constructor prepares the script and calls start(), and the
 * destructor calls stop(). In between a test may stop and start again, as script, port and data
 * folder are members that outlive the process.
 */
#include "persistentbroker.h"

#include "ports.h"

#include <sys/stat.h>

#include <csignal>
#include <stdexcept>

namespace PharoluxTest {

PersistentBroker::PersistentBroker()
    : brokerPort(freePort())
{
    const std::string original = PHAROLUX_SOURCE_DIR "/scripts/broker";
    std::string text = TempDir::readFile(original);
    const std::string nonPersistent = "persistent=\"false\"";
    const std::size_t at = text.find(nonPersistent);
    // Without this check a reworded script would run unchanged, as a non-persistent broker.
    if (at == std::string::npos)
        throw std::runtime_error(original + " has no " + nonPersistent + " to turn");
    text.replace(at, nonPersistent.size(), "persistent=\"true\"");
    script = dir.file("broker-script");
    TempDir::writeFile(script, text);
    if (chmod(script.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + script + " executable");
    start();
}

PersistentBroker::~PersistentBroker()
{
    stop();
}

void PersistentBroker::start()
{
    ChildProcess::Options options;
    options.newProcessGroup = true;
    process = std::make_unique<ChildProcess>(std::vector<std::string>{script, std::to_string(brokerPort), dir.file("data")},
                                             options);
    if (!waitForPort(brokerPort, std::chrono::seconds(60)))
        throw std::runtime_error("broker did not start on port " + std::to_string(brokerPort) + ":\n" + output());
}

void PersistentBroker::stop()
{
    if (!process)
        return;
    process->sendSignal(SIGTERM);
    // SIGTERM comes first so that the broker can close its store; kill() follows only when the
    // wait gives -1.
    if (process->waitForExit(std::chrono::seconds(20)) == -1)
        process->kill();
    process.reset();
}

} // namespace PharoluxTest
