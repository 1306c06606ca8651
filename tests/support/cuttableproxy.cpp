/*
 * Passes bytes between clients and a target port on the loopback address. One thread accepts
 * clients and opens a second connection to the target for each; every such pair gets a relay
 * thread of its own that copies both ways until either side ends. cut() shuts the sockets down
 * from outside, which wakes the relays and makes them finish. The lists of pairs and relay threads
 * are guarded by the mutex and only grow until the proxy is destroyed.
 */
#include "cuttableproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

namespace PharoluxTest {

// One client connection and its counterpart to the target, shared by the proxy's list and the
// relay thread. shut() ends the traffic without closing the descriptors; closing them is left to
// the relay.
struct CuttableProxy::Pair
{
    int client = -1;
    int server = -1;
    std::atomic<bool> done{false};

    void shut()
    {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
};

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        // send may take only part: of 1000 bytes perhaps 600, and the next round sends the other
        // 400. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
        // SIGPIPE that could end the test.
        const ssize_t written = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

CuttableProxy::CuttableProxy(int targetPort)
    : targetPort(targetPort)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    sockaddr_in address = loopback(0);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 16) != 0)
        throw std::runtime_error("proxy cannot listen");
    socklen_t length = sizeof address;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    listenPort = ntohs(address.sin_port);
    if (::pipe2(wakeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy cannot make a pipe");
    acceptor = std::thread([this] { acceptLoop(); });
}

CuttableProxy::~CuttableProxy()
{
    // The flag is set before the byte wakes the acceptor, so its loop sees it. The acceptor is
    // joined first: after that no pair or relay can be added, and the relays can be walked without
    // the lock.
    stopping.store(true);
    char byte = 0;
    (void)::write(wakeFds[1], &byte, 1);
    acceptor.join();
    cut();
    for (std::thread& thread : relays)
        thread.join();
    ::close(listenFd);
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
}

void CuttableProxy::cut()
{
    // Set before the shutdown, so that clients which reconnect at once are turned away.
    refusing.store(true);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& pair : pairs)
        pair->shut();
}

void CuttableProxy::restore()
{
    refusing.store(false);
}

int CuttableProxy::openConnections()
{
    std::lock_guard<std::mutex> lock(mutex);
    int open = 0;
    // Finished pairs stay in the list, so the flag decides and not the size. The relays set it on
    // their own threads, so the number may drop a moment after cut().
    for (const auto& pair : pairs)
        open += pair->done.load() ? 0 : 1;
    return open;
}

void CuttableProxy::acceptLoop()
{
    while (!stopping.load()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || !(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The client's connect succeeds and the connection then closes at once; it is not refused.
        if (refusing.load()) {
            ::close(client);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(targetPort);
        // Without a target the client is dropped too, and the connection does not count as made.
        if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = server;
        ++made;
        std::lock_guard<std::mutex> lock(mutex);
        pairs.push_back(pair);
        // The thread holds its own shared pointer, so the pair lives as long as the relay needs
        // it.
        relays.emplace_back([pair] { relay(pair); });
    }
}

void CuttableProxy::relay(std::shared_ptr<Pair> pair)
{
    char buffer[65536];
    while (true) {
        pollfd fds[2] = {{pair->client, POLLIN, 0}, {pair->server, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side) {
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            // The end of one direction (0 bytes) ends both; there are no half-closed connections.
            // 1 - side is the other socket of the pair.
            ok = got > 0 && writeAll(fds[1 - side].fd, buffer, got);
        }
        if (!ok)
            break;
    }
    // Both peers are shut down before the flag is set, so a connection no longer counted as open
    // carries no more data.
    pair->shut();
    pair->done.store(true);
    ::close(pair->client);
    ::close(pair->server);
}

} // namespace PharoluxTest
