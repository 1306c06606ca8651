/*
 * Plays the relay's end of a serial line over a pseudo-terminal. Bytes polled from the master pass
 * through take, which filters repeated commands, and waitFor joins such reads. The filter's state
 * outlives a call, so a repeat is recognised across reads.
 */
#include "relayline.h"

#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace PharoluxTest {

const std::string RelayLine::onCommand("\xff\x01\x01", 3);
// The explicit length keeps the final zero byte, at which a plain C string would end.
const std::string RelayLine::offCommand("\xff\x01\x00", 3);

RelayLine::RelayLine(Repeats repeats)
    : repeats(repeats)
{
    char name[256];
    // The slave stays open here too, so the master sees no hangup while the program has the line
    // closed.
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
    return take(std::move(bytes));
}

std::string RelayLine::take(std::string bytes)
{
    if (repeats == Repeats::Shown)
        return bytes;
    // Whole commands of three bytes that begin with FF; anything else is shown as it is.
    partial += bytes;
    std::string shown;
    std::size_t at = 0;
    while (at < partial.size()) {
        if (static_cast<unsigned char>(partial[at]) != 0xFF) {
            shown += partial[at++];
            // A stray byte forgets the last command, so the same command after it is shown again.
            last.clear();
            continue;
        }
        // An incomplete tail waits in partial: FF 01 now and 01 in the next read come out as one
        // command.
        if (partial.size() - at < 3)
            break;
        const std::string command = partial.substr(at, 3);
        at += 3;
        if (command != last)
            shown += command;
        last = command;
    }
    partial.erase(0, at);
    return shown;
}

std::string RelayLine::waitFor(const std::string& expected, std::chrono::milliseconds timeout)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only the length is compared, after filtering, so the result can differ from expected or be
    // longer.
    while (bytes.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        bytes += read(std::chrono::milliseconds(100));
    return bytes;
}

} // namespace PharoluxTest
