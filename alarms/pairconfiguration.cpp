/*
 * Judges whether a pair's lease is short enough for the broker URI it runs against. problem()
 * checks the lower bound first, then compares the lease with inactivityDuration(), which splits a
 * failover URI into its brokers and keeps the smallest duration. heartbeatIntervalMs() derives the
 * sending interval from the same lease.
 */
#include "pairconfiguration.h"

#include "alarmsettings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace Pharolux {

namespace {

const std::string optionName = "wireFormat.maxInactivityDuration=";

// The brokers of a URI: the nested ones of failover:(a,b)?... or the URI itself.
std::vector<std::string> brokersOf(const std::string& uri)
{
    const std::string::size_type open = uri.find('(');
    const std::string::size_type close = uri.rfind(')');
    if (uri.compare(0, 9, "failover:") != 0 || open == std::string::npos || close == std::string::npos
        || close < open)
        return {uri};
    std::vector<std::string> brokers;
    std::string::size_type from = open + 1;
    // The closing bracket serves as the last comma: failover:(a,b) gives a and b, and an empty
    // list gives one empty broker, so the result has at least one entry.
    while (from <= close) {
        std::string::size_type comma = uri.find(',', from);
        if (comma == std::string::npos || comma > close)
            comma = close;
        brokers.push_back(uri.substr(from, comma - from));
        from = comma + 1;
    }
    return brokers;
}

} // namespace

long long PairConfiguration::inactivityDuration(const std::string& brokerURI)
{
    long long shortest = LLONG_MAX;
    for (const std::string& broker : brokersOf(brokerURI)) {
        long long duration = defaultInactivityMs;
        const std::string::size_type query = broker.find('?');
        if (query != std::string::npos) {
            // The added & lets one search match the option first or later in the query, yet not as
            // the tail of a longer name.
            const std::string options = "&" + broker.substr(query + 1);
            const std::string::size_type at = options.find("&" + optionName);
            if (at != std::string::npos) {
                const char* value = options.c_str() + at + 1 + optionName.size();
                char* end = nullptr;
                // Reading stops at the first non-digit, such as the & of the next option. Without
                // a number end stays at value and the default holds; a negative number becomes 0,
                // switched off.
                const long long parsed = std::strtoll(value, &end, 10);
                if (end != value)
                    duration = std::max(0LL, parsed);
            }
        }
        shortest = std::min(shortest, duration);
    }
    return shortest == LLONG_MAX ? defaultInactivityMs : shortest;
}

std::optional<std::string> PairConfiguration::problem(const AlarmSettings& settings)
{
    if (!settings.inPair())
        return std::nullopt;
    const long long lease = settings.pairLeaseMs;
    if (lease < shortestLeaseMs)
        return "The pair's lease (PairLeaseTime) of " + std::to_string(lease) + " ms is too short; at least "
               + std::to_string(shortestLeaseMs) + " ms.";
    const long long inactivity = inactivityDuration(settings.brokerURI);
    // Tested before the comparison below, which would also fail on 0 but give the operator the
    // wrong reason.
    if (inactivity == 0)
        return "A pair needs the broker's inactivity monitor, which the broker URI switches off "
               "(wireFormat.maxInactivityDuration=0): a hung leader would never lose the leadership.";
    if (lease >= inactivity)
        return "The pair's lease (PairLeaseTime) of " + std::to_string(lease)
               + " ms must be shorter than the broker's inactivity duration of " + std::to_string(inactivity)
               + " ms (wireFormat.maxInactivityDuration): else a hung leader could still lead when the broker "
                 "has elected another.";
    return std::nullopt;
}

long long PairConfiguration::heartbeatIntervalMs(long long leaseMs)
{
    // A lease of 2000 gives 666, 3000 and above give 1000, and the floor of 100 holds for leases
    // under 300.
    return std::max(100LL, std::min(1000LL, leaseMs / 3));
}

} // namespace Pharolux
