/*
 * Opens a TCP connection by trying the resolved addresses in turn, then reads and writes it with
 * plain system calls. The socket is non-blocking while it connects, so that the wait can be cut
 * short, and blocking afterwards, which the send timeout relies on. Reading waits in poll for as
 * long as the caller allows; writing loops until the whole buffer is handed to the kernel.
 * Failures surface as exceptions, and a read that returns 0 means a timeout, not the end of the
 * stream.
 */
#include "tcpsocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

namespace openwire {

namespace {

std::string systemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& host, int port, long long timeoutMs,
                                              const std::function<bool()>& cancelled)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (lookup != 0)
        throw std::runtime_error("cannot resolve host '" + host + "': " + gai_strerror(lookup));

    std::string lastError = "no address for host '" + host + "'";
    // One deadline covers the whole list of addresses: with 10000 ms, a first address that fails
    // after 4000 ms leaves 6000 ms for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        // Close-on-exec keeps a program started by this process from inheriting the connection and
        // holding it open.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0) {
            lastError = systemError("cannot create socket", errno);
            continue;
        }
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            // From here errno carries the outcome: each way out of the loop leaves the reason
            // there, and result turns 0 only on success.
            result = -1;
            while (true) {
                if (cancelled && cancelled()) {
                    errno = ECANCELED;
                    break;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) {
                    errno = ETIMEDOUT;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                // Waits in slices so that cancelled is asked again at least every 200 ms or so:
                // 1500 ms left gives a wait of 200, 120 ms left gives 120.
                const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
                if (ready < 0 && errno != EINTR)
                    break;
                if (ready > 0) {
                    // Being writable means that the attempt has ended, not that it succeeded;
                    // SO_ERROR holds its result.
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error == 0)
                        result = 0;
                    errno = error;
                    break;
                }
            }
        }
        if (result != 0) {
            // Saved at once, because building the message and closing the socket may change errno.
            const int error = errno;
            lastError = systemError("cannot connect to " + host + ":" + std::to_string(port), error);
            ::close(fd);
            // A cancelled attempt must not go on to the next address; other failures do, and the
            // last one is reported.
            if (error == ECANCELED)
                break;
            continue;
        }
        // Back to blocking, so that send waits for room in the kernel's buffer instead of failing
        // as soon as it is full.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The kernel's own liveness check, for when the client's keep-alive
        // is switched off: probes after 30 s of silence, every 10 s, three
        // missed ones end the connection; and data the peer has not
        // acknowledged for 30 s ends it too (a host that vanished).
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        int idle = keepAliveIdleSeconds;
        int interval = keepAliveIntervalSeconds;
        int count = keepAliveProbes;
        unsigned int unacknowledged = userTimeoutMs;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
        // A broker that stops reading must not block a sender for ever.
        timeval sendTimeout{30, 0};
        // After this time without room a blocking send fails with EAGAIN, which sendAll reports as
        // a timeout.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        freeaddrinfo(addresses);
        return std::unique_ptr<TcpSocket>(new TcpSocket(fd));
    }
    freeaddrinfo(addresses);
    throw std::runtime_error(lastError);
}

TcpSocket::~TcpSocket()
{
    ::close(fd);
}

std::size_t TcpSocket::receive(void* buffer, std::size_t size, int timeoutMs)
{
    // During a flood bytes are nearly always there: taken at once, without a
    // poll first, they cost one system call instead of two.
    const ssize_t ready = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (ready > 0)
        return static_cast<std::size_t>(ready);
    if (ready == 0)
        throw std::runtime_error("the broker closed the connection");
    // These three mean that nothing was read yet, not that the connection failed, so the poll
    // below takes over.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw std::runtime_error(systemError("cannot read from the broker", errno));
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(systemError("cannot wait for data", errno));
        }
        if (ready == 0)
            return 0;
        const ssize_t received = ::recv(fd, buffer, size, 0);
        if (received > 0)
            return static_cast<std::size_t>(received);
        if (received == 0)
            throw std::runtime_error("the broker closed the connection");
        // Poll may report data that is then not there to take; waiting again is the right answer,
        // not an error.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        throw std::runtime_error(systemError("cannot read from the broker", errno));
    }
}

void TcpSocket::sendAll(const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process. The kernel may take part of the data: of 1000
        // bytes it may accept 600, and the next round sends the other 400.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw std::runtime_error("the broker does not take data any more (send timed out)");
            throw std::runtime_error(systemError("cannot write to the broker", errno));
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Ends the traffic but keeps the descriptor open until the destructor, so its number cannot be
// reused for another file while a reader is still in a call on it.
void TcpSocket::shutdown()
{
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace openwire
