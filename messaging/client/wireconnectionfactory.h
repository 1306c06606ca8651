/*
 * Keeps what is needed to open connections: the broker URI, a cancellation check and a CA file.
 * The setters only store their values, so they must be called before the createConnection that is
 * to use them.
 */
#ifndef PHAROLUX_OPENWIRE_WIRECONNECTIONFACTORY_H
#define PHAROLUX_OPENWIRE_WIRECONNECTIONFACTORY_H

#include "connectionfactory.h"

#include <string>

namespace openwire {

class WireConnectionFactory : public cms::ConnectionFactory
{
public:
    explicit WireConnectionFactory(const std::string& brokerUri) : brokerUri(brokerUri) {}

    cms::Connection* createConnection() override;
    cms::Connection* createConnection(const std::string& username, const std::string& password) override;
    cms::Connection* createConnection(const std::string& username, const std::string& password,
                                      const std::string& clientId) override;
    void setConnectCancellation(std::function<bool()> cancelled) override { cancellation = std::move(cancelled); }
    void setTrustedCertificates(const std::string& caFile) override { trustedCertificates = caFile; }

private:
    // Kept as text and parsed at each createConnection, so a malformed URI is not noticed by the
    // constructor.
    std::string brokerUri;
    std::function<bool()> cancellation;
    std::string trustedCertificates;
};

} // namespace openwire

#endif
