#ifndef PHAROLUX_OPENWIRE_TLSSOCKET_H
#define PHAROLUX_OPENWIRE_TLSSOCKET_H

#include "bytestream.h"
#include "tcpsocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct bio_st;
struct bio_method_st;
struct ssl_st;

namespace openwire {

class OpenSslLibrary;
class TlsContext;

// TLS over a connected TCP socket, for ssl:// brokers. The socket is
// non-blocking and every wait is a poll with a deadline, so that neither the
// reader nor a sender ever waits for ever. One thread may read while others
// send: OpenSSL's connection is used by one of them at a time, never during
// a wait. Errors raise std::runtime_error with the reason in words.
class TlsSocket : public ByteStream
{
public:
    // As long as the TCP socket lets a sender wait for a broker that does
    // not read.
    static constexpr int sendTimeoutMs = 30000;

    // The handshake within timeoutMs; cancelled is polled now and then. The
    // broker's certificate must chain to the context's CAs and name host
    // (a DNS name, sent as the server name, or an IP address).
    static std::unique_ptr<TlsSocket> connect(std::unique_ptr<TcpSocket> socket, const std::string& host,
                                              const TlsContext& context, long long timeoutMs,
                                              const std::function<bool()>& cancelled);
    ~TlsSocket() override;

    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    std::size_t receive(void* buffer, std::size_t size, int timeoutMs) override;
    void sendAll(const char* data, std::size_t size) override;
    // Says close_notify if it can without waiting, and wakes the reader.
    void shutdown() override;

    // The protocol and cipher suite, for messages.
    std::string description();

    // What the certificate check found first, for the reason of a refusal.
    struct VerifyNote
    {
        long error = 0;
        int depth = 0;
        std::string subject;
        std::string issuer;
        std::string names; // of the broker's certificate, for a name that does not match
    };

private:
    using Clock = std::chrono::steady_clock;

    TlsSocket(std::unique_ptr<TcpSocket> socket, const TlsContext& context);
    void handshake(const std::string& host, const std::string& trusted, long long timeoutMs,
                   const std::function<bool()>& cancelled);
    // Waits until the socket is ready for events or the deadline; false when
    // the deadline passed. At most capMs, so that the caller tries again.
    bool waitFor(short events, Clock::time_point deadline, int capMs);
    // The reason of the failure SSL_get_error reported; call with the lock
    // held, right after the call that failed. During (" during ...", or
    // empty) goes after "the broker closed the connection".
    std::string failure(int code, const std::string& during);
    std::string handshakeFailure(int code, const std::string& host, const std::string& trusted);

    // OpenSSL reads and writes through these, with the socket's own calls:
    // no SIGPIPE for a peer that is gone, and its errno kept for the reason.
    static const bio_method_st* socketMethod();
    static int bioWrite(bio_st* bio, const char* data, int size);
    static int bioRead(bio_st* bio, char* data, int size);
    static long bioControl(bio_st* bio, int command, long number, void* pointer);

    const OpenSslLibrary& ssl;
    std::unique_ptr<TcpSocket> tcp;
    const int fd;
    std::mutex mutex;
    ssl_st* connection = nullptr;
    // The socket's errno of the last failed read or write (set by the BIO,
    // under the lock).
    int socketError = 0;
    bool endOfStream = false;
    // OpenSSL must not be asked for close_notify after a fatal error.
    bool broken = false;
    bool closed = false;
    // A failure met after some bytes were read: reported by the next call.
    std::string readFailure;
    VerifyNote note;
};

} // namespace openwire

#endif
