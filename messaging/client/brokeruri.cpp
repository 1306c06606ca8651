/*
 * Turns a broker address written as text into connection settings, and throws on anything it does
 * not understand. BrokerUri::parse() is the way in: it trims the text, splits off scheme,
 * endpoints and query strings by hand, and offers the options by name to a chain of handlers. A
 * handler returns false for a name it does not know, so that the next one gets its try; a name
 * that none takes ends in an error. Under failover the endpoints are read first, then the shared
 * options, and last the endpoints' own options over the shared ones.
 */
#include "brokeruri.h"

#include "cmsexception.h"
#include "textutil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace openwire {

namespace {

// 86,400,000 ms, the upper bound of the options that take a time. The LL suffix makes the product
// 64-bit from the first factor on.
const std::int64_t day = 24LL * 3600 * 1000; // ms

// The bytes are cast because isspace() is undefined for negative values, which a plain char can
// hold. For text that is all blanks begin meets end and the result is empty.
std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

struct Parser
{
    // A reference, not a copy: the string has to outlive the parser, as the local uri in
    // BrokerUri::parse() does.
    const std::string& uri;

    [[noreturn]] void fail(const std::string& reason) const
    {
        throw cms::CMSException("Invalid broker URI '" + uri + "': " + reason);
    }

    // Replaces %XX by the byte it names: "a%2Cb" becomes "a,b". An escape cut short, as in "%4",
    // or with other than two hex digits is an error. A plus sign stays a plus sign.
    std::string decode(const std::string& text) const
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%') {
                if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                    || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                    fail("bad percent escape in '" + text + "'");
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // Splits name=value pairs at '&'. The result is sorted by name, so options are later applied
    // in that order and not as written, and of a name given twice the last value wins: "a=1&a=2"
    // leaves "2".
    std::map<std::string, std::string> query(const std::string& text) const
    {
        std::map<std::string, std::string> options;
        if (text.empty())
            return options;
        std::size_t start = 0;
        // Runs while start is at most the size, so that a trailing '&' yields one more, empty pair
        // and is refused: in "a=1&" start becomes 4, the size, and the pair is "".
        while (start <= text.size()) {
            std::size_t end = text.find('&', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string pair = text.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (pair.empty() || equals == std::string::npos || equals == 0)
                fail("option '" + pair + "' is not of the form name=value");
            // Decoded only after the split, so an escaped '&' or '=' can be part of a name or
            // value. The first '=' separates, which lets a value contain further ones unescaped.
            options[decode(pair.substr(0, equals))] = decode(pair.substr(equals + 1));
            start = end + 1;
        }
        return options;
    }

    std::int64_t integer(const std::string& name, const std::string& value, std::int64_t low, std::int64_t high) const
    {
        std::int64_t number = 0;
        if (!TextUtil::parseInteger(value, low, high, number))
            fail("option " + name + " needs a whole number from " + std::to_string(low) + " to "
                 + std::to_string(high) + ", not '" + value + "'");
        return number;
    }

    // The comparison is written as !(number >= 1.0) because it is then true for NaN as well, which
    // strtod() accepts as text. The upper bound of 1e6 also keeps infinity out. Text left over
    // after the number, as in "2x", is refused through the check of *end.
    double real(const std::string& name, const std::string& value) const
    {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(number >= 1.0) || number > 1e6)
            fail("option " + name + " needs a number of at least 1, not '" + value + "'");
        return number;
    }

    bool boolean(const std::string& name, const std::string& value) const
    {
        const std::string lower = TextUtil::lowerAscii(value);
        if (lower == "true")
            return true;
        if (lower == "false")
            return false;
        // No return is needed after this: fail() is declared not to return.
        fail("option " + name + " needs true or false, not '" + value + "'");
    }

    // The TLS versions of socket.enabledProtocols, in the names of the
    // broker's Java clients.
    void tlsVersions(EndpointOptions& options, const std::string& name, const std::string& value) const
    {
        // Zero means that no version has been seen yet. An empty entry, or an empty value, matches
        // no protocol name and fails, so both numbers are set once the loop is through.
        int lowest = 0;
        int highest = 0;
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            const std::string protocol = trimmed(value.substr(start, end - start));
            const std::string lower = TextUtil::lowerAscii(protocol);
            int minor = 0;
            if (lower == "tlsv1.2")
                minor = 2;
            else if (lower == "tlsv1.3")
                minor = 3;
            else if (lower == "tlsv1" || lower == "tlsv1.0" || lower == "tlsv1.1" || lower == "sslv3"
                     || lower == "sslv2" || lower == "sslv2hello")
                fail("option " + name + ": " + protocol + " is not supported, only TLS 1.2 or later (TLSv1.2, TLSv1.3)");
            else
                fail("option " + name + ": unknown protocol '" + protocol + "' (TLSv1.2 and TLSv1.3 are possible)");
            // Keeps the span of the versions named, in whatever order they come: "TLSv1.3,TLSv1.2"
            // gives lowest 3, then min(3, 2) = 2, while highest stays 3. A single "TLSv1.3" gives
            // 3 and 3, which shuts out 1.2.
            lowest = lowest == 0 ? minor : std::min(lowest, minor);
            highest = std::max(highest, minor);
            start = end + 1;
        }
        options.tlsMinimumVersion = lowest;
        options.tlsMaximumVersion = highest;
    }

    // Options of the TLS over an ssl:// connection. True when the option was
    // one of them; tls says whether the endpoints it applies to use TLS.
    bool tlsOption(EndpointOptions& options, const std::string& name, const std::string& value, bool tls) const
    {
        const bool verifyHostName = name == "socket.verifyHostName" || name == "verifyHostName";
        if (!verifyHostName && name != "socket.enabledProtocols" && name != "socket.enabledCipherSuites")
            return false;
        if (!tls)
            fail("option " + name + " applies to ssl:// only");
        if (verifyHostName) {
            // No way round the check: a broker that cannot show a certificate
            // for its name is not the broker.
            if (!boolean(name, value))
                fail("option " + name + "=false is not supported: the broker's host name is always verified "
                     "against its certificate");
        } else if (name == "socket.enabledProtocols") {
            tlsVersions(options, name, value);
        } else {
            fail("option " + name + " is not supported: the cipher suites are OpenSSL's, under the system's "
                 "policy (/etc/ssl/openssl.cnf)");
        }
        return true;
    }

    // Options that belong to the wire format, the TCP connection and the TLS
    // over it. True when the option was one of them.
    bool endpointOption(EndpointOptions& options, const std::string& name, const std::string& value, bool tls) const
    {
        // The ranges given here are what makes the narrowing to int of the version harmless, and
        // they keep the sizes positive for later conversions to unsigned types. A name that
        // matches nothing goes on to tlsOption(), whose answer becomes this method's.
        if (name == "wireFormat.version")
            options.version = static_cast<int>(integer(name, value, 1, 12));
        else if (name == "wireFormat.maxInactivityDuration")
            options.maxInactivityDuration = integer(name, value, 0, day);
        else if (name == "wireFormat.maxInactivityDurationInitalDelay")
            options.maxInactivityDurationInitalDelay = integer(name, value, 0, day);
        else if (name == "wireFormat.maxFrameSize")
            options.maxFrameSize = integer(name, value, 1024, 2147483647LL);
        else if (name == "wireFormat.maxMessageSize")
            options.maxMessageSize = integer(name, value, 1024, 2147483647LL);
        else if (name == "wireFormat.maxInflatedSize")
            options.maxInflatedSize = integer(name, value, 1024, 2147483647LL);
        else if (name == "wireFormat.cacheEnabled")
            options.cacheEnabled = boolean(name, value);
        else if (name == "connectionTimeout")
            options.connectionTimeout = integer(name, value, 1, day);
        else if (name == "keepAliveInterval")
            options.keepAliveInterval = integer(name, value, 0, day);
        else if (name == "keepAliveTimeout")
            options.keepAliveTimeout = integer(name, value, 100, day);
        else
            return tlsOption(options, name, value, tls);
        return true;
    }

    // Settings of the connection as a whole, stored in the BrokerUri and not in an endpoint. They
    // are therefore accepted on a single URI or on the outer failover query, but not on an
    // endpoint inside a failover list.
    bool connectionOption(BrokerUri& result, const std::string& name, const std::string& value) const
    {
        if (name == "jms.prefetchPolicy.topicPrefetch")
            result.topicPrefetch = static_cast<int>(integer(name, value, 1, 1000000));
        else
            return false;
        return true;
    }

    // Takes the reconnection settings. Both attempt counts allow -1 as their lowest value, which
    // has a meaning of its own in FailoverOptions; the delays start at 0.
    bool failoverOption(FailoverOptions& options, const std::string& name, const std::string& value) const
    {
        if (name == "initialReconnectDelay")
            options.initialReconnectDelay = integer(name, value, 0, day);
        else if (name == "maxReconnectDelay")
            options.maxReconnectDelay = integer(name, value, 0, day);
        else if (name == "useExponentialBackOff")
            options.useExponentialBackOff = boolean(name, value);
        else if (name == "backOffMultiplier")
            options.backOffMultiplier = real(name, value);
        else if (name == "maxReconnectAttempts")
            options.maxReconnectAttempts = static_cast<int>(integer(name, value, -1, 2147483647LL));
        else if (name == "startupMaxReconnectAttempts")
            options.startupMaxReconnectAttempts = static_cast<int>(integer(name, value, -1, 2147483647LL));
        else if (name == "randomize")
            options.randomize = boolean(name, value);
        else
            return false;
        return true;
    }

    [[noreturn]] void unknown(const std::string& name) const { fail("unknown option '" + name + "'"); }

    // tcp://host[:port][/][?query] or ssl://...; the query is handled by the
    // caller.
    Endpoint endpoint(const std::string& text, std::string& queryText) const
    {
        // Nine characters, the length of "failover:". Without this check a nested URI would be
        // reported less clearly, by its scheme.
        if (TextUtil::lowerAscii(text.substr(0, 9)) == "failover:")
            fail("failover URIs cannot be nested");
        const std::size_t schemeEnd = text.find("://");
        if (schemeEnd == std::string::npos)
            fail("'" + text + "' has no scheme (expected tcp://host:port or ssl://host:port)");
        const std::string scheme = TextUtil::lowerAscii(text.substr(0, schemeEnd));
        if (scheme != "tcp" && scheme != "ssl")
            fail("unsupported transport '" + scheme + "' (only tcp, ssl and failover are supported)");
        std::string rest = text.substr(schemeEnd + 3);
        const std::size_t question = rest.find('?');
        queryText = question == std::string::npos ? std::string() : rest.substr(question + 1);
        if (question != std::string::npos)
            rest.erase(question);
        if (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        if (rest.find('/') != std::string::npos)
            fail("'" + text + "' has a path; expected " + scheme + "://host:port");

        Endpoint endpoint;
        endpoint.tls = scheme == "ssl";
        // The ports of the broker's own connectors.
        endpoint.port = endpoint.tls ? 61617 : 61616;
        std::string portText;
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string::npos)
                fail("unclosed '[' in '" + text + "'");
            // The brackets are taken off: for "[::1]:61617" close is 4, the host is the 3
            // characters "::1", and ":61617" is left for the port.
            endpoint.host = rest.substr(1, close - 1);
            const std::string after = rest.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    fail("unexpected text after the host in '" + text + "'");
                portText = after.substr(1);
                if (portText.empty())
                    fail("empty port in '" + text + "'");
            }
        } else {
            // The last colon separates the port, so an IPv6 address has to be in brackets. Without
            // any colon the position is npos, substr() takes the whole text as the host, and the
            // scheme's default port stays.
            const std::size_t colon = rest.rfind(':');
            endpoint.host = rest.substr(0, colon);
            if (colon != std::string::npos) {
                portText = rest.substr(colon + 1);
                if (portText.empty())
                    fail("empty port in '" + text + "'");
            }
        }
        if (endpoint.host.empty())
            fail("no host in '" + text + "'");
        if (!portText.empty())
            endpoint.port = static_cast<int>(integer("port", portText, 1, 65535));
        return endpoint;
    }
};

} // namespace

std::string Endpoint::address() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (tls ? "ssl://" : "tcp://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool BrokerUri::usesTls() const
{
    return std::any_of(endpoints.begin(), endpoints.end(), [](const Endpoint& endpoint) { return endpoint.tls; });
}

BrokerUri BrokerUri::parse(const std::string& uriText)
{
    const std::string uri = trimmed(uriText);
    Parser parser{uri};
    BrokerUri result;
    result.text = uri;
    if (uri.empty())
        parser.fail("the URI is empty");

    // A single URI: its query goes straight into the one endpoint, and what is left of it to the
    // connection. Failover settings are not tried here, so they are unknown options on such a URI.
    if (TextUtil::lowerAscii(uri.substr(0, 9)) != "failover:") {
        std::string queryText;
        Endpoint endpoint = parser.endpoint(uri, queryText);
        for (const auto& option : parser.query(queryText)) {
            if (!parser.endpointOption(endpoint.options, option.first, option.second, endpoint.tls)
                && !parser.connectionOption(result, option.first, option.second))
                parser.unknown(option.first);
        }
        result.endpoints.push_back(endpoint);
        return result;
    }

    result.failover = true;
    std::string rest = uri.substr(9);
    std::string list;
    std::string outerQuery;
    if (!rest.empty() && rest[0] == '(') {
        // The first ')' ends the list, so one inside an endpoint's query has to be escaped as %29.
        const std::size_t close = rest.find(')');
        if (close == std::string::npos)
            parser.fail("unclosed '(' in the failover list");
        list = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != '?')
                parser.fail("unexpected text '" + after + "' after the failover list");
            outerQuery = after.substr(1);
        }
    } else {
        // Without parentheses the first '?' ends the list and starts the outer query, so the
        // endpoints cannot carry options of their own in this form.
        const std::size_t question = rest.find('?');
        list = rest.substr(0, question);
        if (question != std::string::npos)
            outerQuery = rest.substr(question + 1);
    }

    // The endpoints' own query strings, at the same index as their endpoints. They are put aside
    // because they can be applied only after the shared options are known.
    std::vector<std::string> queries;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // Splits at commas before anything is decoded. A comma in an endpoint's own query thus has
        // to be written %2C, as in socket.enabledProtocols=TLSv1.2%2CTLSv1.3; in the outer query a
        // plain one will do.
        const std::string item = trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Also what refuses "failover:" and "failover:()", so the result has at least one
        // endpoint.
        if (item.empty())
            parser.fail("empty entry in the failover list");
        queries.emplace_back();
        result.endpoints.push_back(parser.endpoint(item, queries.back()));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }

    // Wire format options on the failover URI apply to every endpoint unless
    // an endpoint sets its own; TLS options to its ssl:// endpoints.
    EndpointOptions shared;
    for (const auto& option : parser.query(outerQuery)) {
        if (!parser.failoverOption(result.failoverOptions, option.first, option.second)
            && !parser.endpointOption(shared, option.first, option.second, result.usesTls())
            && !parser.connectionOption(result, option.first, option.second))
            parser.unknown(option.first);
    }
    for (std::size_t i = 0; i < result.endpoints.size(); ++i) {
        Endpoint& endpoint = result.endpoints[i];
        // The copy has to come before the endpoint's own query, which then overwrites single
        // values: with connectionTimeout=5000 outside and 1000 on the second endpoint, the first
        // gets 5000 and the second 1000.
        endpoint.options = shared;
        for (const auto& option : parser.query(queries[i])) {
            if (!parser.endpointOption(endpoint.options, option.first, option.second, endpoint.tls))
                parser.unknown(option.first);
        }
    }
    return result;
}

} // namespace openwire
