#ifndef PHAROLUX_OPENWIRE_RECONNECTSCHEDULE_H
#define PHAROLUX_OPENWIRE_RECONNECTSCHEDULE_H

#include "brokeruri.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace openwire {

// When to try the broker's endpoints while no link is up, and when to say so:
// passes over the endpoints (each pass in a new order when the URI asks for
// it), a delay before each pass after the first that grows with the back-off,
// the number of passes (start-up has a limit of its own), and a line once a
// minute while the broker stays out of reach. It reads no clock: every call
// that depends on the time is handed it.
class ReconnectSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    // A plain URI gets one pass. downSince: since when the broker has been
    // out of reach (the start, or the loss of the link). The URI is read,
    // not copied: it must outlive the schedule.
    ReconnectSchedule(const BrokerUri& uri, bool startup, Clock::time_point downSince,
                      std::uint32_t seed = std::random_device{}());

    // How many passes may be made at most; -1: no limit.
    long long passLimit() const { return limit; }
    // The number of passes begun so far.
    long long passesBegun() const { return begun; }
    bool exhausted() const { return limit >= 0 && begun >= limit; }

    // Begins the next pass: when it may start (now for the first, after the
    // current delay for the others, which then grows).
    Clock::time_point beginPass(Clock::time_point now);
    // The endpoints to try in the pass begun last, in order.
    const std::vector<Endpoint>& endpoints() const { return order; }

    // Whether the first pass at start-up has just failed with more to come:
    // a daemon that waits for its broker says so, once.
    bool sayStillTrying() const { return startup && begun == 1 && (limit < 0 || limit > 1); }

    // The line to write when a minute (or more) has passed since the last
    // one, else empty. How long the broker has been out of reach, in whole
    // minutes since downSince.
    std::string stillDownLine(Clock::time_point now);

    static constexpr std::chrono::minutes reportInterval{1};

private:
    const BrokerUri& uri;
    const bool startup;
    const Clock::time_point downSince;
    long long limit = 1;
    long long begun = 0;
    double delay;
    Clock::time_point nextReport;
    std::vector<Endpoint> order;
    std::mt19937 random;
};

} // namespace openwire

#endif
