#ifndef PHAROLUX_OPENWIRE_TLSCONTEXT_H
#define PHAROLUX_OPENWIRE_TLSCONTEXT_H

#include <string>

struct ssl_ctx_st;

namespace openwire {

// What an ssl:// link trusts and how it may talk: the certificate
// authorities (those of a PEM file, or the system's), TLS 1.2 or later, the
// peer's certificate always verified, no renegotiation. Made for each
// connection attempt, so that a CA file that was replaced counts from the
// next attempt on.
class TlsContext
{
public:
    // An empty caFile means the system's CAs. Versions are minor numbers of
    // "TLS 1.x". A file that cannot be read, or holds no certificate, and
    // OpenSSL that cannot be loaded raise std::runtime_error.
    TlsContext(const std::string& caFile, int minimumVersion, int maximumVersion);
    ~TlsContext();

    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* handle() const { return context; }
    // Which CAs are trusted, for messages.
    const std::string& trusted() const { return trustedText; }

private:
    ssl_ctx_st* context = nullptr;
    std::string trustedText;
};

} // namespace openwire

#endif
