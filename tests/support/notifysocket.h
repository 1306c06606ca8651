#ifndef PHAROLUX_TESTS_NOTIFYSOCKET_H
#define PHAROLUX_TESTS_NOTIFYSOCKET_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PharoluxTest {

// A service manager's notification socket, as systemd offers it in
// NOTIFY_SOCKET: a Unix datagram socket that collects every message sent to it.
class NotifySocket
{
public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();

    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return socketPath; }

    // Every assignment received so far, one per line of each datagram, in order.
    std::vector<std::string> assignments();
    // How many received assignments equal the text.
    int count(const std::string& assignment);
    // Waits until the assignment has been received `times` times.
    bool waitFor(const std::string& assignment, std::chrono::milliseconds timeout, int times = 1);
    // Waits for an assignment that starts with the prefix; returns it, or "" on timeout.
    std::string waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout);

private:
    void receiveLoop();

    std::string socketPath;
    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::thread receiver;
};

} // namespace PharoluxTest

#endif
