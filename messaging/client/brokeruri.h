#ifndef PHAROLUX_OPENWIRE_BROKERURI_H
#define PHAROLUX_OPENWIRE_BROKERURI_H

#include <cstdint>
#include <string>
#include <vector>

namespace openwire {

// Settings of one endpoint, of the TLS over it (ssl:// only) and of the wire
// format spoken over it.
struct EndpointOptions
{
    int version = 12;                        // proposed OpenWire version
    std::int64_t maxInactivityDuration = 30000;  // ms, 0 = no keep-alive
    std::int64_t maxInactivityDurationInitalDelay = 10000; // ms
    std::int64_t maxFrameSize = 100 * 1024 * 1024; // bytes of any frame from the broker
    // A message's body as it travels and once inflated; larger messages are
    // dropped alone, the connection stays.
    std::int64_t maxMessageSize = 1024 * 1024;
    std::int64_t maxInflatedSize = 1024 * 1024;
    std::int64_t connectionTimeout = 30000;  // ms for TCP connect and negotiation
    bool cacheEnabled = true;                // offer the marshal cache
    // The client's own check that the broker is alive, whatever the broker
    // negotiates: after keepAliveInterval ms without a byte from the broker
    // it asks for an answer, and without any within keepAliveTimeout ms the
    // link is taken for dead. 0 switches the check off.
    std::int64_t keepAliveInterval = 10000;
    std::int64_t keepAliveTimeout = 10000;
    // The TLS versions an ssl:// link may use, as minor numbers of "TLS 1.x"
    // (socket.enabledProtocols); never below 1.2.
    int tlsMinimumVersion = 2;
    int tlsMaximumVersion = 3;
};

struct Endpoint
{
    std::string host;
    int port = 61616;
    // ssl://: TLS over the TCP connection, the broker's certificate and name
    // verified.
    bool tls = false;
    EndpointOptions options;

    // tcp://host:port or ssl://host:port, for messages.
    std::string address() const;
};

// Reconnection settings, with ActiveMQ's defaults.
struct FailoverOptions
{
    std::int64_t initialReconnectDelay = 10;  // ms
    std::int64_t maxReconnectDelay = 30000;   // ms
    bool useExponentialBackOff = true;
    double backOffMultiplier = 2.0;
    int maxReconnectAttempts = -1;         // -1 = forever, 0 = never reconnect
    int startupMaxReconnectAttempts = -1;  // -1 = as maxReconnectAttempts
    bool randomize = true;
};

// A parsed broker URI: tcp://host:port?options, ssl://host:port?options,
// failover:(uri,...)?options or failover:uri,...?options. A malformed URI or
// an unknown option raises cms::CMSException, and so does an option that
// would switch the verification of an ssl:// broker off.
class BrokerUri
{
public:
    static BrokerUri parse(const std::string& uri);

    // Whether any endpoint is ssl://.
    bool usesTls() const;

    std::string text;
    bool failover = false;
    std::vector<Endpoint> endpoints;
    FailoverOptions failoverOptions;
    int topicPrefetch = 32767;
};

} // namespace openwire

#endif
