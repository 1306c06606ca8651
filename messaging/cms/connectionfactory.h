#ifndef PHAROLUX_CMS_CONNECTIONFACTORY_H
#define PHAROLUX_CMS_CONNECTIONFACTORY_H

#include <functional>
#include <string>

namespace cms {

class Connection;

class ConnectionFactory
{
public:
    virtual ~ConnectionFactory() {}

    // A factory for the broker URI: tcp://host:port?options,
    // ssl://host:port?options or failover:(uri,...)?options. The caller owns
    // it.
    static ConnectionFactory* createCMSConnectionFactory(const std::string& brokerURI);

    // Not part of CMS: whether a connection factory would take the broker
    // URI. Empty when it would, else the reason (for example "unknown option
    // 'foo'"). Looks at the text only; connects to nothing.
    static std::string checkBrokerURI(const std::string& brokerURI);

    // Connects, negotiates and logs in before returning, so that a bad URI, an
    // unreachable broker or a refused login raise CMSException here. The
    // caller owns the connection; it is not started yet.
    virtual Connection* createConnection() = 0;
    virtual Connection* createConnection(const std::string& username, const std::string& password) = 0;
    // With a client id of the caller's choosing, the same on every link to
    // the broker (durable subscriptions are kept under it). Empty: the
    // connection makes up one of its own.
    virtual Connection* createConnection(const std::string& username, const std::string& password,
                                         const std::string& clientId) = 0;

    // Not part of CMS: a check that createConnection polls (about every
    // 200 ms) while it waits for the broker; once it returns true the wait
    // ends with CMSException. Lets a process that is asked to stop while it
    // waits at start do so in order.
    virtual void setConnectCancellation(std::function<bool()> cancelled) = 0;

    // Not part of CMS: the certificate authorities that an ssl:// broker's
    // certificate must chain to, as a PEM file. Empty (the default): the
    // system's. The file is read for each connection attempt; one that
    // cannot be read fails the attempt with the reason.
    virtual void setTrustedCertificates(const std::string& caFile) = 0;
};

} // namespace cms

#endif
