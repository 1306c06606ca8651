/*
 * Relays TCP connections between clients and a port on the loopback interface, and puts extra
 * frames into the stream going back to a client. acceptLoop runs on one thread and gives each
 * accepted client its own connection to the target; a relay thread then serves both sockets of
 * that pair until one side ends. The proxy's mutex guards pairs, announced and relays, a pair's
 * mutex its injections; where both are held, the proxy's is taken first. The destructor ends the
 * threads before it closes the descriptors they use.
 */
#include "injectingproxy.h"

#include "marshaller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace PharoluxTest {

using namespace openwire;

// Shared by the pairs list and the relay thread. Both descriptors stay open until the destructor,
// even when the relay has ended earlier.
struct InjectingProxy::Pair
{
    int client = -1;
    int server = -1;
    std::mutex mutex;
    std::vector<std::string> injections; // frames for the client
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

// Returns false on an error. send may take just part of the data, so the rest is offered again;
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which by
// default ends the process.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Takes the complete frames (size prefix and body) off the front of buffer.
std::vector<std::string> completeFrames(std::string& buffer)
{
    std::vector<std::string> frames;
    std::size_t at = 0;
    // The big-endian prefix does not count itself: with 00 00 00 05 and 8 more bytes in the
    // buffer, a 9-byte frame is taken and 3 bytes stay for the next call.
    while (buffer.size() - at >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + at);
        const std::size_t size = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
        if (buffer.size() - at - 4 < size)
            break;
        frames.push_back(buffer.substr(at, 4 + size));
        at += 4 + size;
    }
    buffer.erase(0, at);
    return frames;
}

} // namespace

InjectingProxy::InjectingProxy(int targetPort)
    : targetPort(targetPort)
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sockaddr_in address = loopback(0);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 16) != 0)
        throw std::runtime_error("proxy cannot listen");
    socklen_t length = sizeof address;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    listenPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

InjectingProxy::~InjectingProxy()
{
    stopping.store(true);
    acceptor.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& pair : pairs) {
            ::shutdown(pair->client, SHUT_RDWR);
            ::shutdown(pair->server, SHUT_RDWR);
        }
    }
    // relay locks the mutex to note a consumer id, so joining with it held could deadlock. The
    // list can be read unlocked because the acceptor, which alone adds to it, has ended.
    for (std::thread& thread : relays)
        thread.join();
    for (const auto& pair : pairs) {
        ::close(pair->client);
        ::close(pair->server);
    }
    ::close(listenFd);
}

std::vector<StructurePtr> InjectingProxy::consumerIds()
{
    std::lock_guard<std::mutex> lock(mutex);
    return announced;
}

void InjectingProxy::injectToClient(const StructurePtr& command)
{
    const std::string frame = Marshaller(Marshaller::highestVersion, false).encodeFrame(*command);
    std::lock_guard<std::mutex> lock(mutex);
    // Ended connections stay in pairs, so this throws only if none was ever relayed.
    if (pairs.empty())
        throw std::runtime_error("no connection through the proxy to inject into");
    std::lock_guard<std::mutex> pairLock(pairs.back()->mutex);
    pairs.back()->injections.push_back(frame);
}

void InjectingProxy::acceptLoop()
{
    while (!stopping.load()) {
        pollfd fd = {listenFd, POLLIN, 0};
        // The timeout makes an idle loop look at stopping every 100 ms.
        if (::poll(&fd, 1, 100) <= 0 || !(fd.revents & POLLIN))
            continue;
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(targetPort);
        // With the target unreachable, the client is closed right after being accepted and the
        // loop carries on.
        if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        pair->server = server;
        std::lock_guard<std::mutex> lock(mutex);
        pairs.push_back(pair);
        relays.emplace_back([this, pair] { relay(pair); });
    }
}

void InjectingProxy::relay(std::shared_ptr<Pair> pair)
{
    const Marshaller wire(Marshaller::highestVersion, false);
    std::string fromClient;
    std::string fromServer;
    char buffer[65536];
    bool ok = true;
    while (ok) {
        pollfd fds[2] = {{pair->client, POLLIN, 0}, {pair->server, POLLIN, 0}};
        // Queueing an injection does not wake the poll, so on an idle connection it waits up to
        // about 20 ms.
        if (::poll(fds, 2, 20) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(pair->client, buffer, sizeof buffer, 0);
            // Client bytes go on as they come; the copy in fromClient is cut into frames just to
            // look for ConsumerInfo.
            ok = got > 0 && writeAll(pair->server, buffer, static_cast<std::size_t>(got));
            if (ok) {
                fromClient.append(buffer, static_cast<std::size_t>(got));
                for (const std::string& frame : completeFrames(fromClient)) {
                    if (frame.size() < 5 || static_cast<unsigned char>(frame[4]) != Type::ConsumerInfo)
                        continue;
                    StructurePtr info = wire.decodeFrame(frame.data() + 4, frame.size() - 4);
                    std::lock_guard<std::mutex> lock(mutex);
                    announced.push_back(info->object(ConsumerInfoIndex::ConsumerId));
                }
            }
        }
        if (ok && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(pair->server, buffer, sizeof buffer, 0);
            ok = got > 0;
            if (ok) {
                fromServer.append(buffer, static_cast<std::size_t>(got));
                // Whole frames only, so that an injection falls between two.
                for (const std::string& frame : completeFrames(fromServer))
                    ok = ok && writeAll(pair->client, frame.data(), frame.size());
            }
        }
        std::vector<std::string> injections;
        {
            std::lock_guard<std::mutex> lock(pair->mutex);
            // Swapped out so that a slow send does not keep injectToClient waiting for the lock.
            injections.swap(pair->injections);
        }
        for (const std::string& frame : injections)
            ok = ok && writeAll(pair->client, frame.data(), frame.size());
    }
    // Closed by the destructor, after every relay has ended.
    ::shutdown(pair->client, SHUT_RDWR);
    ::shutdown(pair->server, SHUT_RDWR);
}

} // namespace PharoluxTest
