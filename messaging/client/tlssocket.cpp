/*
 * Runs TLS over a connected TCP socket, with OpenSSL reaching the descriptor through a small BIO
 * of its own. The constructor makes the socket non-blocking and ties the BIO to the object; the
 * handshake then sets up the check of the broker's name before any data flows. Reader and sender
 * share one SSL object, so the mutex is held for the OpenSSL calls but released before waiting in
 * poll, and a waiting reader does not hold up a sender. The BIO callbacks and the certificate
 * callback leave notes in the object, from which a failure is later put into words.
 */
#include "tlssocket.h"

#include "openssllibrary.h"
#include "tlscontext.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace openwire {

namespace {

// Decides which name check the handshake sets up. The buffer has the 16 bytes an IPv6 address
// needs; an IPv4 one fills 4 of them.
bool isIpAddress(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// OpenSSL takes lengths as int. A size of 3000000000 is cut to 2147483647, and the caller's loop
// handles the rest.
int chunk(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

std::string nameText(const OpenSslLibrary& ssl, X509_NAME* name)
{
    if (!name)
        return std::string();
    // A longer name is cut to fit; it serves messages, not the verification itself.
    char buffer[512];
    return ssl.X509_NAME_oneline(name, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// The names a certificate is for: its subjectAltName, else its subject.
std::string certificateNames(const OpenSslLibrary& ssl, X509* certificate)
{
    std::string names;
    // The list is decoded into a new object that belongs to this function, hence the free at the
    // end of the block.
    auto* list = static_cast<GENERAL_NAMES*>(ssl.X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (list) {
        const int count = ssl.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(list));
        for (int i = 0; i < count; ++i) {
            const auto* name
                = static_cast<const GENERAL_NAME*>(ssl.OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(list), i));
            std::string entry;
            if (name->type == GEN_DNS) {
                const auto* data = ssl.ASN1_STRING_get0_data(name->d.dNSName);
                // Built from the stored length, since the bytes of an ASN.1 string are not to be
                // taken as a C string. Two names come out as "DNS:a, DNS:b".
                entry = "DNS:" + std::string(reinterpret_cast<const char*>(data), ssl.ASN1_STRING_length(name->d.dNSName));
            } else if (name->type == GEN_IPADD) {
                const int length = ssl.ASN1_STRING_length(name->d.iPAddress);
                const unsigned char* data = ssl.ASN1_STRING_get0_data(name->d.iPAddress);
                char text[INET6_ADDRSTRLEN] = {};
                // The length tells the family: 4 bytes are IPv4, 16 are IPv6. Other lengths, like
                // other kinds of names, leave the entry empty and are passed over.
                if ((length == 4 && inet_ntop(AF_INET, data, text, sizeof text))
                    || (length == 16 && inet_ntop(AF_INET6, data, text, sizeof text)))
                    entry = std::string("IP:") + text;
            }
            if (!entry.empty())
                names += (names.empty() ? "" : ", ") + entry;
        }
        ssl.GENERAL_NAMES_free(list);
    }
    if (names.empty())
        names = nameText(ssl, ssl.X509_get_subject_name(certificate)) + " (no subjectAltName)";
    return names;
}

// Notes the first complaint about the broker's certificate; any complaint
// ends the handshake.
int verifyCallback(int preverified, X509_STORE_CTX* store)
{
    if (preverified)
        return 1;
    const OpenSslLibrary& ssl = OpenSslLibrary::get();
    // OpenSSL passes no user pointer to this callback, so the way to the note goes from the store
    // to its SSL object and from there to slot 0, which handshake fills.
    auto* connection = static_cast<SSL*>(ssl.X509_STORE_CTX_get_ex_data(store, ssl.SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* note = connection ? static_cast<TlsSocket::VerifyNote*>(ssl.SSL_get_ex_data(connection, 0)) : nullptr;
    if (note && note->error == 0) {
        note->error = ssl.X509_STORE_CTX_get_error(store);
        note->depth = ssl.X509_STORE_CTX_get_error_depth(store);
        if (X509* certificate = ssl.X509_STORE_CTX_get_current_cert(store)) {
            note->subject = nameText(ssl, ssl.X509_get_subject_name(certificate));
            note->issuer = nameText(ssl, ssl.X509_get_issuer_name(certificate));
            // The names are gathered just for a mismatch, where the message sets them against the
            // host that was asked for.
            if (note->error == X509_V_ERR_HOSTNAME_MISMATCH || note->error == X509_V_ERR_IP_ADDRESS_MISMATCH)
                note->names = certificateNames(ssl, certificate);
        }
    }
    return 0;
}

// Hints for the reasons that usually mean a wrong port or setting.
std::string hintFor(unsigned long error)
{
    // Reason codes are numbered per library, so the same number from another part of OpenSSL would
    // mean something else.
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return std::string();
    switch (ERR_GET_REASON(error)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
        return " (the peer does not speak TLS: is this the broker's ssl:// port, not a tcp:// one?)";
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
        return " (the broker offers no TLS version from 1.2 on; older ones are refused)";
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        return " (the broker wants a client certificate, which this client does not send)";
    default:
        return std::string();
    }
}

} // namespace

const bio_method_st* TlsSocket::socketMethod()
{
    // Made on the first call and shared by the connections after it. The language guards this
    // initialisation against concurrent threads, and one that throws is tried again on the next
    // call.
    static const BIO_METHOD* method = [] {
        const OpenSslLibrary& ssl = OpenSslLibrary::get();
        BIO_METHOD* made = ssl.BIO_meth_new(ssl.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pharolux socket");
        if (!made)
            throw std::runtime_error("cannot set up TLS: no BIO method");
        ssl.BIO_meth_set_write(made, &TlsSocket::bioWrite);
        ssl.BIO_meth_set_read(made, &TlsSocket::bioRead);
        ssl.BIO_meth_set_ctrl(made, &TlsSocket::bioControl);
        return made;
    }();
    return method;
}

int TlsSocket::bioWrite(BIO* bio, const char* data, int size)
{
    const OpenSslLibrary& ssl = OpenSslLibrary::get();
    auto* socket = static_cast<TlsSocket*>(ssl.BIO_get_data(bio));
    // Flags left from an earlier call would make a real error look like a request to try again.
    ssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const ssize_t sent = ::send(socket->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    // A full socket buffer is marked for retry, which SSL_get_error reports as
    // SSL_ERROR_WANT_WRITE. For other errors errno is kept, because later calls may overwrite it
    // before failure reads it.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        ssl.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    else
        socket->socketError = errno;
    return -1;
}

int TlsSocket::bioRead(BIO* bio, char* data, int size)
{
    const OpenSslLibrary& ssl = OpenSslLibrary::get();
    auto* socket = static_cast<TlsSocket*>(ssl.BIO_get_data(bio));
    ssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    const ssize_t received = ::recv(socket->fd, data, static_cast<std::size_t>(size), 0);
    // Kept for the BIO_CTRL_EOF question. Without a retry flag, OpenSSL takes the 0 as the end and
    // not as a wait.
    if (received == 0)
        socket->endOfStream = true;
    if (received >= 0)
        return static_cast<int>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        ssl.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    else
        socket->socketError = errno;
    return -1;
}

long TlsSocket::bioControl(BIO* bio, int command, long, void*)
{
    // Nothing is buffered here. The end of the stream tells OpenSSL whether
    // the peer left without close_notify. Everything else it may ask is
    // unknown here.
    if (command == BIO_CTRL_FLUSH)
        return 1;
    if (command == BIO_CTRL_EOF)
        return static_cast<TlsSocket*>(OpenSslLibrary::get().BIO_get_data(bio))->endOfStream ? 1 : 0;
    return 0;
}

TlsSocket::TlsSocket(std::unique_ptr<TcpSocket> socket, const TlsContext& context)
    : ssl(OpenSslLibrary::get())
    , tcp(std::move(socket))
    , fd(tcp->descriptor())
{
    // A blocking read would hold the mutex while it waits and keep senders out. It also means that
    // the socket's own send timeout no longer applies, so sendAll keeps a deadline itself.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot set up TLS: ") + std::strerror(errno));
    ssl.ERR_clear_error();
    connection = ssl.SSL_new(context.handle());
    BIO* bio = connection ? ssl.BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        // The destructor does not run when a constructor throws, so the half-made connection is
        // freed here.
        if (connection)
            ssl.SSL_free(connection);
        connection = nullptr;
        ssl.ERR_clear_error();
        throw std::runtime_error("cannot set up TLS: out of memory");
    }
    // The callbacks find the object through this pointer, so it must stay at the same place in
    // memory for as long as the connection lives. OpenSSL refuses to read or write through a BIO
    // that is not marked as initialised.
    ssl.BIO_set_data(bio, this);
    ssl.BIO_set_init(bio, 1);
    // The connection owns the BIO from here on.
    ssl.SSL_set_bio(connection, bio, bio);
}

TlsSocket::~TlsSocket()
{
    // Frees the BIO as well, but not the descriptor, which belongs to tcp.
    if (connection)
        ssl.SSL_free(connection);
}

std::unique_ptr<TlsSocket> TlsSocket::connect(std::unique_ptr<TcpSocket> socket, const std::string& host,
                                              const TlsContext& context, long long timeoutMs,
                                              const std::function<bool()>& cancelled)
{
    // Takes over the TCP socket at once: if the handshake throws, the TLS state and the socket go
    // with this pointer.
    std::unique_ptr<TlsSocket> tls(new TlsSocket(std::move(socket), context));
    tls->handshake(host, context.trusted(), timeoutMs, cancelled);
    return tls;
}

void TlsSocket::handshake(const std::string& host, const std::string& trusted, long long timeoutMs,
                          const std::function<bool()>& cancelled)
{
    if (isIpAddress(host)) {
        // No server name for an address (RFC 6066); the certificate must
        // list the address itself.
        ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(connection), host.c_str());
    } else {
        // This tells the broker which name is wanted, so that it can pick a certificate; it checks
        // nothing. The check comes from SSL_set1_host below. The flag between them refuses
        // patterns such as "b*.example", while "*.example" still matches.
        ssl.SSL_ctrl(connection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
        ssl.SSL_set_hostflags(connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (ssl.SSL_set1_host(connection, host.c_str()) != 1)
            throw std::runtime_error("cannot verify the host name '" + host + "' against a certificate");
    }
    // Must be in place before the first SSL_connect, during which the certificate callback looks
    // for it.
    ssl.SSL_set_ex_data(connection, 0, &note);
    ssl.SSL_set_verify(connection, SSL_VERIFY_PEER, verifyCallback);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        short events = POLLIN;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ssl.ERR_clear_error();
            // On a non-blocking socket this goes as far as the bytes at hand allow and is called
            // again after each wait, with OpenSSL keeping its place.
            const int result = ssl.SSL_connect(connection);
            if (result == 1)
                break;
            const int code = ssl.SSL_get_error(connection, result);
            if (code == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (code != SSL_ERROR_WANT_READ)
                throw std::runtime_error("TLS handshake failed: " + handshakeFailure(code, host, trusted));
        }
        if (cancelled && cancelled())
            throw std::runtime_error("stopped during the TLS handshake");
        // Wakes after 200 ms at the latest to ask cancelled again; false comes back only when the
        // deadline has passed.
        if (!waitFor(events, deadline, 200))
            throw std::runtime_error("no TLS handshake with the broker within " + std::to_string(timeoutMs) + " ms");
    }
    // The callback treats an empty slot as no note, so the pointer can go once the handshake is
    // done.
    ssl.SSL_set_ex_data(connection, 0, nullptr);
}

std::string TlsSocket::handshakeFailure(int code, const std::string& host, const std::string& trusted)
{
    // The certificate's complaint comes first, since OpenSSL's own error would just say that
    // verification failed. This path does not go through failure, so it sets broken itself.
    if (note.error != 0) {
        broken = true;
        ssl.ERR_clear_error();
        if (note.error == X509_V_ERR_HOSTNAME_MISMATCH || note.error == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return "certificate verify failed: host name mismatch: the broker's certificate is for " + note.names
                + ", not " + (note.error == X509_V_ERR_IP_ADDRESS_MISMATCH ? "the address " : "") + host;
        std::string reason = std::string("certificate verify failed: ") + ssl.X509_verify_cert_error_string(note.error);
        // Depth 0 is the broker's own certificate, higher numbers are its issuers. The subject is
        // empty when OpenSSL named no certificate, and the bracket is then left out.
        if (!note.subject.empty())
            reason += " (" + std::string(note.depth == 0 ? "the broker's certificate " : "the certificate ")
                + note.subject + ", issued by " + note.issuer + "; trusted: " + trusted + ")";
        return reason;
    }
    const std::string reason = failure(code, " during the TLS handshake");
    // A broker's tcp:// port reads the handshake as a broken frame and may
    // close before it has said anything.
    const std::string gone = "the broker closed the connection";
    return reason.compare(0, gone.size(), gone) == 0 ? reason + " (is this the broker's ssl:// port, not a tcp:// one?)"
                                                     : reason;
}

// Turns the code of a failed call into a reason, from the most exact source to the least:
// OpenSSL's error queue, then the errno kept by the BIO callbacks, then a plain end of the stream.
// The caller must hold the mutex and have cleared the queue before the failed call, or an old
// error would be taken for the cause.
std::string TlsSocket::failure(int code, const std::string& during)
{
    // The peer ended TLS in order, so broken stays false and shutdown may still send the closing
    // message of this side.
    if (code == SSL_ERROR_ZERO_RETURN)
        return "the broker closed the connection";
    // After a fatal error OpenSSL does not allow SSL_shutdown on the connection; this flag makes
    // shutdown leave it out.
    broken = true;
    // The first error is the cause; the rest follow from it.
    unsigned long first = 0;
    while (const unsigned long error = ssl.ERR_get_error()) {
        if (!first)
            first = error;
    }
    if (first) {
        if (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return "the broker closed the connection" + during + " without ending TLS";
        return ssl.errorText(first) + hintFor(first);
    }
    if (socketError != 0)
        return std::strerror(socketError);
    return "the broker closed the connection" + during;
}

// Waits for one slice of at most capMs. True means "try again": the socket is ready, or the slice
// ran out with time left. With 10000 ms to go and a cap of 200, a quiet socket gives true after
// 200 ms; false means the deadline is reached. Call it without the mutex.
bool TlsSocket::waitFor(short events, Clock::time_point deadline, int capMs)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, capMs)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot wait for the broker: ") + std::strerror(errno));
        }
        return ready > 0 || Clock::now() < deadline;
    }
}

// Decrypts before it polls. OpenSSL may already hold bytes it took from the socket, and poll knows
// nothing of those, so waiting first could stall with data at hand.
std::size_t TlsSocket::receive(void* buffer, std::size_t size, int timeoutMs)
{
    auto* out = static_cast<char*>(buffer);
    Clock::time_point deadline{};
    while (true) {
        short events = POLLIN;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!readFailure.empty())
                throw std::runtime_error(readFailure);
            // What the records already here hold, as the plain socket gives
            // what the kernel holds.
            std::size_t got = 0;
            // Each call gives data from at most one record, so the loop gathers several small ones
            // into the caller's buffer.
            while (got < size) {
                ssl.ERR_clear_error();
                const int read = ssl.SSL_read(connection, out + got, chunk(size - got));
                if (read > 0) {
                    got += static_cast<std::size_t>(read);
                    continue;
                }
                const int code = ssl.SSL_get_error(connection, read);
                if (code == SSL_ERROR_WANT_WRITE) {
                    events = POLLOUT;
                } else if (code != SSL_ERROR_WANT_READ) {
                    const std::string reason = failure(code, "");
                    const std::string gone = "the broker closed the connection";
                    const std::string text
                        = reason.compare(0, gone.size(), gone) == 0 ? reason : "cannot read from the broker: " + reason;
                    if (got == 0)
                        throw std::runtime_error(text);
                    // Bytes already decrypted are delivered first and the failure waits for the
                    // next call: 100 bytes followed by a close return 100 now and throw then.
                    readFailure = text;
                }
                break;
            }
            if (got > 0)
                return got;
        }
        // The clock starts when the first try finds nothing, which spares a busy stream from
        // reading it. Later rounds keep the same deadline, so records that carry no data cannot
        // stretch the wait. With a timeout of 0 the method returns without waiting.
        if (deadline == Clock::time_point{})
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!waitFor(events, deadline, timeoutMs))
            return 0;
    }
}

void TlsSocket::sendAll(const char* data, std::size_t size)
{
    // Set once for the whole buffer and not renewed by progress.
    const auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs);
    while (size > 0) {
        short events = POLLOUT;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ssl.ERR_clear_error();
            const int sent = ssl.SSL_write(connection, data, chunk(size));
            if (sent > 0) {
                // Partial writes are on in the context, so a call may take less than it was given.
                // After a wait the same data and length are offered again, as OpenSSL requires for
                // a write it could not finish.
                data += sent;
                size -= static_cast<std::size_t>(sent);
                continue;
            }
            const int code = ssl.SSL_get_error(connection, sent);
            if (code == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (code != SSL_ERROR_WANT_WRITE)
                throw std::runtime_error("cannot write to the broker: " + failure(code, ""));
        }
        // Bytes that OpenSSL needs to read may also reach the reader first:
        // then only trying again tells.
        if (!waitFor(events, deadline, events == POLLIN ? 50 : sendTimeoutMs))
            throw std::runtime_error("the broker does not take data any more (send timed out)");
    }
}

void TlsSocket::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Sends close_notify at most once, without waiting for the peer's. The queue is cleared
        // afterwards because it belongs to the thread, and an error left there could be blamed on
        // a later call.
        if (!closed && !broken) {
            ssl.ERR_clear_error();
            ssl.SSL_shutdown(connection);
            ssl.ERR_clear_error();
        }
        closed = true;
    }
    // Outside the lock, as it touches just the descriptor. It wakes a reader waiting in poll,
    // whose next read then finds the end of the stream.
    tcp->shutdown();
}

std::string TlsSocket::description()
{
    std::lock_guard<std::mutex> lock(mutex);
    const SSL_CIPHER* cipher = ssl.SSL_get_current_cipher(connection);
    // Reads like "TLSv1.3, TLS_AES_256_GCM_SHA384"; without an agreed cipher the version stands
    // alone.
    return std::string(ssl.SSL_get_version(connection)) + (cipher ? std::string(", ") + ssl.SSL_CIPHER_get_name(cipher) : "");
}

} // namespace openwire
