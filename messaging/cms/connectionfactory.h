#ifndef PHAROLUX_CMS_CONNECTIONFACTORY_H
#define PHAROLUX_CMS_CONNECTIONFACTORY_H

#include <string>

namespace cms {

class Connection;

class ConnectionFactory
{
public:
    virtual ~ConnectionFactory() {}

    // A factory for the broker URI: tcp://host:port?options or
    // failover:(uri,...)?options. The caller owns it.
    static ConnectionFactory* createCMSConnectionFactory(const std::string& brokerURI);

    // Connects, negotiates and logs in before returning, so that a bad URI, an
    // unreachable broker or a refused login raise CMSException here. The
    // caller owns the connection; it is not started yet.
    virtual Connection* createConnection() = 0;
    virtual Connection* createConnection(const std::string& username, const std::string& password) = 0;
};

} // namespace cms

#endif
