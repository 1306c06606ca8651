#include "sharedbroker.h"

#include "brokerprocess.h"
#include "ports.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace PharoluxTest {

namespace {

// The port in the fixture's record, or 0 when there is none to read.
int recordedPort()
{
    const char* record = std::getenv("PHAROLUX_SHARED_BROKER");
    if (record == nullptr || *record == '\0')
        return 0;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "port=") == 0)
            return std::atoi(line.c_str() + 5);
    }
    return 0;
}

int findPort()
{
    const int shared = recordedPort();
    if (shared > 0) {
        if (!waitForPort(shared, std::chrono::seconds(10)))
            throw std::runtime_error("the shared broker of the run does not answer on port "
                                     + std::to_string(shared));
        return shared;
    }
    // Stopped by the static teardown, after the last test.
    static std::unique_ptr<BrokerProcess> own = std::make_unique<BrokerProcess>();
    return own->port();
}

} // namespace

int SharedBroker::port()
{
    static std::once_flag once;
    static int found = 0;
    std::call_once(once, [] { found = findPort(); });
    return found;
}

std::string SharedBroker::tcpUri()
{
    return "tcp://127.0.0.1:" + std::to_string(port());
}

std::string SharedBroker::uniqueName(const std::string& stem)
{
    // The process id, and the start time for a process id used again.
    static const std::string program =
        std::to_string(getpid()) + "-"
        + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count());
    static std::atomic<int> calls{0};
    return stem + "." + program + "." + std::to_string(++calls);
}

} // namespace PharoluxTest
