// Broker URIs: what is accepted, with which settings, and what is refused.

#include "brokeruri.h"
#include "cmsexception.h"

#include <gtest/gtest.h>

using openwire::BrokerUri;

// A single address gives one endpoint and no failover. The query changes just the options it
// names, so the frame limit keeps its default of 100 * 1024 * 1024 = 104857600, and address()
// leaves the query out.
TEST(BrokerUri, PlainTcp)
{
    const BrokerUri uri = BrokerUri::parse("tcp://broker.example:61617?wireFormat.version=6&wireFormat.maxInactivityDuration=5000");
    EXPECT_FALSE(uri.failover);
    // An ASSERT, because the lines below index into the list and would read outside an empty one.
    ASSERT_EQ(uri.endpoints.size(), 1u);
    EXPECT_EQ(uri.endpoints[0].host, "broker.example");
    EXPECT_EQ(uri.endpoints[0].port, 61617);
    EXPECT_EQ(uri.endpoints[0].options.version, 6);
    EXPECT_EQ(uri.endpoints[0].options.maxInactivityDuration, 5000);
    EXPECT_EQ(uri.endpoints[0].options.maxFrameSize, 100 * 1024 * 1024);
    EXPECT_EQ(uri.endpoints[0].address(), "tcp://broker.example:61617");

    // The brackets keep the colons of an IPv6 address apart from the one before the port. They are
    // stripped from the host, and address() has to put them back.
    const BrokerUri v6 = BrokerUri::parse("tcp://[::1]:5000");
    EXPECT_EQ(v6.endpoints[0].host, "::1");
    EXPECT_EQ(v6.endpoints[0].address(), "tcp://[::1]:5000");
    EXPECT_EQ(BrokerUri::parse("tcp://localhost").endpoints[0].port, 61616);
    // Blanks around the URI and a lone slash after the port are accepted, whereas a path such as
    // /queue is refused further down.
    EXPECT_EQ(BrokerUri::parse("  tcp://localhost:1/ ").endpoints[0].port, 1);
}

TEST(BrokerUri, FailoverWithDefaultsAndOptions)
{
    // With no query these are the failover defaults, and a list of one address still counts as
    // failover.
    const BrokerUri plain = BrokerUri::parse("failover:(tcp://localhost:61616)");
    EXPECT_TRUE(plain.failover);
    EXPECT_EQ(plain.failoverOptions.initialReconnectDelay, 10);
    EXPECT_EQ(plain.failoverOptions.maxReconnectDelay, 30000);
    EXPECT_TRUE(plain.failoverOptions.useExponentialBackOff);
    EXPECT_EQ(plain.failoverOptions.backOffMultiplier, 2.0);
    EXPECT_EQ(plain.failoverOptions.maxReconnectAttempts, -1);
    EXPECT_EQ(plain.failoverOptions.startupMaxReconnectAttempts, -1);
    EXPECT_TRUE(plain.failoverOptions.randomize);

    // Where an option stands decides whom it concerns. Inside the parentheses it belongs to its
    // own address: version=9 reaches a, while b keeps 12. After the closing parenthesis it sets
    // the failover options or, with the wireFormat prefix, the endpoints of the list.
    const BrokerUri uri = BrokerUri::parse(
        "failover:(tcp://a:1?wireFormat.version=9,tcp://b:2)?initialReconnectDelay=100&maxReconnectDelay=2000"
        "&useExponentialBackOff=false&backOffMultiplier=1.5&maxReconnectAttempts=3&startupMaxReconnectAttempts=0"
        "&randomize=FALSE&wireFormat.maxInactivityDuration=0");
    ASSERT_EQ(uri.endpoints.size(), 2u);
    EXPECT_EQ(uri.endpoints[0].options.version, 9);
    EXPECT_EQ(uri.endpoints[1].options.version, 12);
    EXPECT_EQ(uri.endpoints[0].options.maxInactivityDuration, 0); // from the failover URI
    EXPECT_EQ(uri.endpoints[1].host, "b");
    EXPECT_EQ(uri.failoverOptions.initialReconnectDelay, 100);
    EXPECT_EQ(uri.failoverOptions.maxReconnectDelay, 2000);
    EXPECT_FALSE(uri.failoverOptions.useExponentialBackOff);
    EXPECT_EQ(uri.failoverOptions.backOffMultiplier, 1.5);
    EXPECT_EQ(uri.failoverOptions.maxReconnectAttempts, 3);
    EXPECT_EQ(uri.failoverOptions.startupMaxReconnectAttempts, 0);
    // The URI spells this value FALSE, so the upper-case form must work as well as the false given
    // for the back-off.
    EXPECT_FALSE(uri.failoverOptions.randomize);

    // Without parentheses the query after the last address goes to the failover part and not to b,
    // where maxReconnectAttempts would be refused as an unknown option.
    const BrokerUri bare = BrokerUri::parse("failover:tcp://a:1,tcp://b:2?maxReconnectAttempts=5");
    ASSERT_EQ(bare.endpoints.size(), 2u);
    EXPECT_EQ(bare.failoverOptions.maxReconnectAttempts, 5);
}

TEST(BrokerUri, LimitsAndKeepAlive)
{
    const BrokerUri defaults = BrokerUri::parse("tcp://localhost:61616");
    EXPECT_EQ(defaults.endpoints[0].options.maxMessageSize, 1024 * 1024);
    EXPECT_EQ(defaults.endpoints[0].options.maxInflatedSize, 1024 * 1024);
    EXPECT_EQ(defaults.endpoints[0].options.keepAliveInterval, 10000);
    EXPECT_EQ(defaults.endpoints[0].options.keepAliveTimeout, 10000);
    EXPECT_TRUE(defaults.endpoints[0].options.cacheEnabled);

    // Three places for an option: maxMessageSize=2048 stands with b, so a keeps 1048576. The
    // options after the list go on to the endpoints, and the keep-alive ones do so although they
    // carry no wireFormat prefix.
    const BrokerUri uri = BrokerUri::parse("failover:(tcp://a:1,tcp://b:2?wireFormat.maxMessageSize=2048)"
                                           "?wireFormat.maxInflatedSize=4096&keepAliveInterval=0&keepAliveTimeout=500"
                                           "&wireFormat.cacheEnabled=false");
    EXPECT_EQ(uri.endpoints[0].options.maxMessageSize, 1024 * 1024);
    EXPECT_EQ(uri.endpoints[1].options.maxMessageSize, 2048);
    EXPECT_EQ(uri.endpoints[1].options.maxInflatedSize, 4096);
    // Zero is a valid interval, while -1 is refused below.
    EXPECT_EQ(uri.endpoints[0].options.keepAliveInterval, 0);
    EXPECT_EQ(uri.endpoints[0].options.keepAliveTimeout, 500);
    EXPECT_FALSE(uri.endpoints[1].options.cacheEnabled);
    // A value out of range or unreadable is an error and does not fall back to the default. The
    // lower bounds lie between the values tried: a message size of 2048 passes and 1000 does not,
    // a timeout of 500 passes and 50 does not.
    for (const char* bad : {"tcp://a:1?wireFormat.maxMessageSize=1000", "tcp://a:1?wireFormat.maxInflatedSize=big",
                            "tcp://a:1?keepAliveTimeout=50", "tcp://a:1?keepAliveInterval=-1",
                            "tcp://a:1?wireFormat.cacheEnabled=maybe"})
        EXPECT_THROW(BrokerUri::parse(bad), cms::CMSException) << bad;
}

TEST(BrokerUri, MalformedOrUnknownIsRefusedClearly)
{
    // The reason is a piece of text that the message must contain, not the whole message, so the
    // wording around it may change.
    struct Case
    {
        const char* uri;
        const char* reason;
    };
    // Several entries sit just beside an accepted form. A missing port means the default, but a
    // colon with nothing after it is an error; 70000 is above the highest port, 65535; version 13
    // is one more than the default 12. The reconnect options exist, yet are unknown to a plain tcp
    // address, even one within a failover list.
    const Case cases[] = {
        {"", "empty"},
        {"localhost:61616", "no scheme"},
        {"http://localhost:61616", "unsupported transport 'http' (only tcp, ssl and failover are supported)"},
        {"tcp://:61616", "no host"},
        {"tcp://localhost:", "empty port"},
        {"tcp://localhost:70000", "port"},
        {"tcp://localhost:abc", "port"},
        {"tcp://localhost:61616/queue", "path"},
        {"tcp://localhost:61616?foo=bar", "unknown option 'foo'"},
        {"tcp://localhost:61616?wireFormat.version=13", "wireFormat.version"},
        {"tcp://localhost:61616?wireFormat.version", "name=value"},
        {"tcp://localhost:61616?initialReconnectDelay=5", "unknown option 'initialReconnectDelay'"},
        {"failover:(tcp://localhost:61616", "unclosed"},
        {"failover:(tcp://a:1,,tcp://b:2)", "empty entry"},
        {"failover:()", "empty entry"},
        {"failover:(tcp://a:1)?maxReconnectAttempts=many", "maxReconnectAttempts"},
        {"failover:(tcp://a:1)?randomize=maybe", "randomize"},
        {"failover:(tcp://a:1)?backOffMultiplier=0.5", "backOffMultiplier"},
        {"failover:(tcp://a:1)?bogus=1", "unknown option 'bogus'"},
        {"failover:(tcp://a:1?maxReconnectAttempts=1)", "unknown option 'maxReconnectAttempts'"},
        {"failover:(failover:tcp://a:1)", "nested"},
        {"failover:(tcp://a:1)x", "unexpected text"},
    };
    for (const Case& c : cases) {
        // The cases share the same checks, so a failure would not tell which URI it came from
        // without this.
        SCOPED_TRACE(c.uri);
        try {
            BrokerUri::parse(c.uri);
            // Reached only when parse returns normally. The failure is recorded and the loop goes
            // on with the next case.
            ADD_FAILURE() << "accepted";
        } catch (cms::CMSException& exception) {
            EXPECT_NE(exception.getMessage().find(c.reason), std::string::npos) << exception.getMessage();
            // The common opening must be there whatever the reason, so that a user sees which
            // setting is at fault.
            EXPECT_NE(exception.getMessage().find("Invalid broker URI"), std::string::npos);
        }
    }
}

// The tls flag belongs to each endpoint, while usesTls() speaks for the whole URI and is true as
// soon as one endpoint of a mixed list uses ssl. The scheme is matched without regard to case.
TEST(BrokerUri, SslEndpointsAloneAndAmongTcpOnes)
{
    const BrokerUri plain = BrokerUri::parse("ssl://broker.example:61618?wireFormat.maxInactivityDuration=5000");
    EXPECT_FALSE(plain.failover);
    ASSERT_EQ(plain.endpoints.size(), 1u);
    EXPECT_TRUE(plain.endpoints[0].tls);
    EXPECT_TRUE(plain.usesTls());
    EXPECT_EQ(plain.endpoints[0].host, "broker.example");
    EXPECT_EQ(plain.endpoints[0].address(), "ssl://broker.example:61618");
    EXPECT_EQ(plain.endpoints[0].options.maxInactivityDuration, 5000);
    // The numbers are the minor versions of TLS: allowing TLSv1.3 alone gives a minimum of 3, and
    // TLSv1.2 alone a maximum of 2. The default range is therefore 1.2 to 1.3.
    EXPECT_EQ(plain.endpoints[0].options.tlsMinimumVersion, 2);
    EXPECT_EQ(plain.endpoints[0].options.tlsMaximumVersion, 3);
    // The port of the broker's own ssl connector.
    EXPECT_EQ(BrokerUri::parse("SSL://localhost").endpoints[0].port, 61617);
    EXPECT_EQ(BrokerUri::parse("ssl://[::1]:5000").endpoints[0].address(), "ssl://[::1]:5000");
    EXPECT_FALSE(BrokerUri::parse("tcp://localhost").usesTls());

    // The socket option after the list is accepted although b is a tcp address, because a can use
    // it. With tcp addresses alone the same option is refused.
    const BrokerUri mixed = BrokerUri::parse(
        "failover:(ssl://a:1?socket.enabledProtocols=TLSv1.3,tcp://b:2?keepAliveInterval=0)"
        "?maxReconnectAttempts=3&wireFormat.maxInactivityDuration=0&socket.verifyHostName=true");
    ASSERT_EQ(mixed.endpoints.size(), 2u);
    EXPECT_TRUE(mixed.usesTls());
    EXPECT_TRUE(mixed.endpoints[0].tls);
    EXPECT_FALSE(mixed.endpoints[1].tls);
    EXPECT_EQ(mixed.endpoints[0].options.tlsMinimumVersion, 3);
    EXPECT_EQ(mixed.endpoints[0].options.maxInactivityDuration, 0);
    EXPECT_EQ(mixed.endpoints[1].options.keepAliveInterval, 0);
    EXPECT_EQ(mixed.endpoints[1].address(), "tcp://b:2");
    EXPECT_EQ(mixed.failoverOptions.maxReconnectAttempts, 3);

    // The names of the broker's Java clients, percent-encoded inside a list.
    const BrokerUri pinned = BrokerUri::parse("failover:(ssl://a:1?socket.enabledProtocols=TLSv1.2%2CTLSv1.3)");
    // A bare comma would end the address within the list, so it is written %2C and must be decoded
    // only after the list has been split. Both protocols then count: minimum 2, maximum 3.
    EXPECT_EQ(pinned.endpoints[0].options.tlsMinimumVersion, 2);
    EXPECT_EQ(pinned.endpoints[0].options.tlsMaximumVersion, 3);
    // The option is known with and without the socket prefix, and true is accepted since it agrees
    // with what is done anyway.
    const BrokerUri only12 = BrokerUri::parse("ssl://a:1?socket.enabledProtocols=TLSv1.2&verifyHostName=true");
    EXPECT_EQ(only12.endpoints[0].options.tlsMaximumVersion, 2);
}

TEST(BrokerUri, NoOptionTurnsTheVerificationOffAndOldProtocolsAreRefused)
{
    struct Case
    {
        const char* uri;
        const char* reason;
    };
    // One bad protocol spoils the list even next to a good one, as TLSv1.2,SSLv3 shows. The ssl
    // options are refused on a tcp address even when their value is harmless, and in the mixed
    // list the ssl address a does not help, because the option stands with b.
    const Case cases[] = {
        {"ssl://a:1?socket.verifyHostName=false", "the broker's host name is always verified"},
        {"ssl://a:1?verifyHostName=FALSE", "option verifyHostName=false is not supported"},
        {"failover:(ssl://a:1)?socket.verifyHostName=false", "always verified"},
        {"ssl://a:1?socket.enabledProtocols=TLSv1.1", "TLSv1.1 is not supported, only TLS 1.2 or later"},
        {"ssl://a:1?socket.enabledProtocols=TLSv1.2,SSLv3", "SSLv3 is not supported"},
        {"ssl://a:1?socket.enabledProtocols=DTLSv1.2", "unknown protocol 'DTLSv1.2'"},
        {"ssl://a:1?socket.enabledCipherSuites=TLS_AES_128_GCM_SHA256", "socket.enabledCipherSuites is not supported"},
        {"ssl://a:1?socket.trustStore=x", "unknown option 'socket.trustStore'"},
        {"tcp://a:1?socket.enabledProtocols=TLSv1.2", "option socket.enabledProtocols applies to ssl:// only"},
        {"failover:(tcp://a:1)?socket.verifyHostName=true", "applies to ssl:// only"},
        {"failover:(ssl://a:1,tcp://b:2?verifyHostName=true)", "applies to ssl:// only"},
        {"ssl://a:1/path", "expected ssl://host:port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        try {
            BrokerUri::parse(c.uri);
            ADD_FAILURE() << "accepted";
        } catch (cms::CMSException& exception) {
            // The message is printed on a mismatch, as the trace shows the URI but not what was
            // said about it.
            EXPECT_NE(exception.getMessage().find(c.reason), std::string::npos) << exception.getMessage();
        }
    }
}
