#include "relayline.h"

#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace PharoluxTest {

const std::string RelayLine::onCommand("\xff\x01\x01", 3);
const std::string RelayLine::offCommand("\xff\x01\x00", 3);

RelayLine::RelayLine()
{
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slaveName = name;
}

RelayLine::~RelayLine()
{
    close(master);
    close(slave);
}

std::string RelayLine::read(std::chrono::milliseconds within)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string RelayLine::waitFor(const std::string& expected, std::chrono::milliseconds timeout)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        bytes += read(std::chrono::milliseconds(100));
    return bytes;
}

} // namespace PharoluxTest
