#ifndef PHAROLUX_PAIRCONFIGURATION_H
#define PHAROLUX_PAIRCONFIGURATION_H

#include <optional>
#include <string>

namespace Pharolux {

struct AlarmSettings;

// Whether the settings of a pair can keep its promise of one leader: the
// broker moves the leadership queue from a consumer that fell silent only
// after its inactivity duration (the smaller of the client's and the
// broker's; the client's is the wireFormat.maxInactivityDuration of each
// broker URI, 30,000 ms unless set), so a leader's lease must end before
// that, with room for the heartbeats that renew it.
class PairConfiguration
{
public:
    static constexpr long long defaultInactivityMs = 30000;
    static constexpr long long shortestLeaseMs = 2000;

    // The shortest inactivity duration that the broker URI asks for over
    // its brokers; 0 when one of them switches the monitor off.
    static long long inactivityDuration(const std::string& brokerURI);
    // What is wrong with the pair's settings, in words for the operator;
    // empty when nothing is (or no pair is set).
    static std::optional<std::string> problem(const AlarmSettings& settings);
    // How often a heartbeat goes out: each second, or more often for a short
    // lease, so that a few heartbeats fall within each lease.
    static long long heartbeatIntervalMs(long long leaseMs);
};

} // namespace Pharolux

#endif
