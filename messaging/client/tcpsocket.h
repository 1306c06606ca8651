#ifndef PHAROLUX_OPENWIRE_TCPSOCKET_H
#define PHAROLUX_OPENWIRE_TCPSOCKET_H

#include "bytestream.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace openwire {

// A connected TCP socket. Errors raise std::runtime_error with the reason.
class TcpSocket : public ByteStream
{
public:
    // TCP keep-alive and TCP_USER_TIMEOUT as set on every connection.
    static constexpr int keepAliveIdleSeconds = 30;
    static constexpr int keepAliveIntervalSeconds = 10;
    static constexpr int keepAliveProbes = 3;
    static constexpr unsigned int userTimeoutMs = 30000;

    // Connects within timeoutMs; cancelled is polled now and then so that a
    // closing connection need not wait for the timeout.
    static std::unique_ptr<TcpSocket> connect(const std::string& host, int port, long long timeoutMs,
                                              const std::function<bool()>& cancelled);
    ~TcpSocket() override;

    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Up to size bytes; 0 when nothing arrived within timeoutMs. The end of
    // the stream and errors raise std::runtime_error.
    std::size_t receive(void* buffer, std::size_t size, int timeoutMs) override;
    void sendAll(const char* data, std::size_t size) override;
    // Wakes a reader blocked on the socket; later calls fail.
    void shutdown() override;

    // For TLS over the connection, which does its own reading and writing.
    int descriptor() const { return fd; }

private:
    explicit TcpSocket(int fd) : fd(fd) {}
    int fd;
};

} // namespace openwire

#endif
