/*
 * Turns the broker URI and the stored settings into a connected core and wraps it for the caller.
 * The shorter overloads fill in empty strings and end in the longest one.
 */
#include "wireconnectionfactory.h"

#include "brokeruri.h"
#include "connectioncore.h"
#include "wireconnection.h"

#include <memory>

namespace openwire {

cms::Connection* WireConnectionFactory::createConnection()
{
    return createConnection(std::string(), std::string());
}

cms::Connection* WireConnectionFactory::createConnection(const std::string& username, const std::string& password)
{
    return createConnection(username, password, std::string());
}

cms::Connection* WireConnectionFactory::createConnection(const std::string& username, const std::string& password,
                                                         const std::string& clientId)
{
    const BrokerUri uri = BrokerUri::parse(brokerUri);
    auto core = std::make_shared<ConnectionCore>(uri, username, password, clientId, trustedCertificates);
    // Connects before the wrapper exists: if this throws, the shared pointer releases the core and
    // the caller gets nothing to delete.
    core->connect(cancellation);
    return new WireConnection(core);
}

} // namespace openwire
