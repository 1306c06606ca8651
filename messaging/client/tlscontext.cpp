#include "tlscontext.h"

#include "openssllibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace openwire {

namespace {

int protocolVersion(int minor)
{
    return minor >= 3 ? TLS1_3_VERSION : TLS1_2_VERSION;
}

// The reason at the front of OpenSSL's error queue, emptying it.
std::string queuedReason(const OpenSslLibrary& ssl)
{
    std::string reason;
    while (const unsigned long error = ssl.ERR_get_error()) {
        if (reason.empty())
            reason = ssl.errorText(error);
    }
    return reason.empty() ? std::string("unknown error") : reason;
}

} // namespace

TlsContext::TlsContext(const std::string& caFile, int minimumVersion, int maximumVersion)
    : trustedText(caFile.empty() ? std::string("the system's CA certificates")
                                 : "the CA certificates in " + caFile + " (ActiveMQCACertificates)")
{
    // Said before OpenSSL's words, which would be about "system library".
    if (!caFile.empty()) {
        struct stat info {};
        if (::stat(caFile.c_str(), &info) != 0 || ::access(caFile.c_str(), R_OK) != 0)
            throw std::runtime_error("cannot read the CA certificates " + caFile
                                     + " (ActiveMQCACertificates): " + std::strerror(errno));
        if (!S_ISREG(info.st_mode))
            throw std::runtime_error("cannot read the CA certificates " + caFile
                                     + " (ActiveMQCACertificates): not a file");
    }
    const OpenSslLibrary& ssl = OpenSslLibrary::get();
    ssl.ERR_clear_error();
    context = ssl.SSL_CTX_new(ssl.TLS_client_method());
    if (!context)
        throw std::runtime_error("cannot set up TLS: " + queuedReason(ssl));
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, protocolVersion(minimumVersion), nullptr);
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, protocolVersion(maximumVersion), nullptr);
    // The broker never needs to renegotiate; refusing it spares a writer
    // from ever having to wait for the reader's bytes.
    ssl.SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    // Writes of a non-blocking socket: what went, and a retry from where it
    // stopped.
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
                     nullptr);
    // Whole chunks from the socket, not a system call per record header.
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    const int loaded = caFile.empty() ? ssl.SSL_CTX_set_default_verify_paths(context)
                                      : ssl.SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    if (loaded != 1) {
        const std::string reason = queuedReason(ssl);
        ssl.SSL_CTX_free(context);
        throw std::runtime_error(caFile.empty() ? "cannot load the system's CA certificates: " + reason
                                                : "no CA certificate could be read from " + caFile
                                                      + " (ActiveMQCACertificates): " + reason);
    }
}

TlsContext::~TlsContext()
{
    // Each connection holds a reference of its own.
    OpenSslLibrary::get().SSL_CTX_free(context);
}

} // namespace openwire
