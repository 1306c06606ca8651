/*
 * Listens on a Unix datagram socket and records the lines sent to it. A receiver thread splits
 * each datagram into lines, appends them to one list under the mutex and wakes the waiting
 * callers. The list is never cleared, so the waiting methods also find lines that came before the
 * call. A byte in a pipe tells the thread to stop.
 */
#include "notifysocket.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace PharoluxTest {

NotifySocket::NotifySocket(const std::string& path)
    : socketPath(path)
{
    sockaddr_un address{};
    // The path needs room for its closing null byte, which the copy below includes: with the 108
    // bytes of Linux, 107 characters fit.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("notify socket path too long: " + path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind the notify socket " + path + ": " + std::strerror(errno));
    if (pipe2(stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Started last, since the loop uses both the socket and the pipe.
    receiver = std::thread(&NotifySocket::receiveLoop, this);
}

NotifySocket::~NotifySocket()
{
    if (write(stopPipe[1], "x", 1) != 1) {
        // The receiver then ends with the descriptors below.
    }
    // The receiver must be done before its descriptors are closed. Closing does not remove the
    // socket's file, hence the unlink.
    if (receiver.joinable())
        receiver.join();
    close(stopPipe[0]);
    close(stopPipe[1]);
    close(fd);
    unlink(socketPath.c_str());
}

void NotifySocket::receiveLoop()
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // There is no timeout; the stop pipe is what ends an idle wait.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
        // On a datagram socket 0 means an empty datagram, not the end of a connection, so the loop
        // goes on.
        if (size <= 0)
            continue;
        // Held for the whole datagram, so its lines show up together.
        std::lock_guard<std::mutex> lock(mutex);
        std::string datagram(buffer.data(), static_cast<std::size_t>(size));
        std::size_t start = 0;
        // "A=1\n\nB=2" gives "A=1" and "B=2": the empty line is skipped, and the last line needs
        // no newline.
        while (start < datagram.size()) {
            std::size_t end = datagram.find('\n', start);
            if (end == std::string::npos)
                end = datagram.size();
            if (end > start)
                received.push_back(datagram.substr(start, end - start));
            start = end + 1;
        }
        changed.notify_all();
    }
}

std::vector<std::string> NotifySocket::assignments()
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

int NotifySocket::count(const std::string& assignment)
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& line : received)
        n += line == assignment;
    return n;
}

bool NotifySocket::waitFor(const std::string& assignment, std::chrono::milliseconds timeout, int times)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before the first wait, so lines already there count. It does its
    // own counting because count() would lock the mutex that is already held here.
    return changed.wait_for(lock, timeout, [&] {
        int n = 0;
        for (const std::string& line : received)
            n += line == assignment;
        return n >= times;
    });
}

std::string NotifySocket::waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    std::string found;
    changed.wait_for(lock, timeout, [&] {
        for (const std::string& line : received) {
            // A line shorter than the prefix does not match. The oldest match wins, so a repeated
            // call returns the same line again; on timeout the result is empty.
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace PharoluxTest
