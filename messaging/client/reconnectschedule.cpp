/*
 * Works out when a pass over the broker's endpoints may start, in what order they are tried and
 * when an outage line is due. The constructor turns the URI's options into a pass limit. After
 * that each beginPass counts a pass, returns its start time and refills the endpoint order. It
 * neither sleeps nor checks the limit, so the caller has to do both.
 */
#include "reconnectschedule.h"

#include <algorithm>

namespace openwire {

constexpr std::chrono::minutes ReconnectSchedule::reportInterval;

ReconnectSchedule::ReconnectSchedule(const BrokerUri& uri, bool startup, Clock::time_point downSince,
                                     std::uint32_t seed)
    : uri(uri)
    , startup(startup)
    , downSince(downSince)
    , delay(static_cast<double>(uri.failoverOptions.initialReconnectDelay))
    , nextReport(downSince + reportInterval)
    , random(seed)
{
    const FailoverOptions& options = uri.failoverOptions;
    if (uri.failover) {
        if (startup) {
            const int attempts = options.startupMaxReconnectAttempts != -1 ? options.startupMaxReconnectAttempts
                                                                           : options.maxReconnectAttempts;
            // At start-up the first try is not a reconnect, so 3 attempts give 4 passes, while
            // after a lost link 3 give 3 and 0 gives none.
            limit = attempts < 0 ? -1 : 1LL + attempts;
        } else {
            limit = options.maxReconnectAttempts < 0 ? -1 : options.maxReconnectAttempts;
        }
    }
}

ReconnectSchedule::Clock::time_point ReconnectSchedule::beginPass(Clock::time_point now)
{
    const FailoverOptions& options = uri.failoverOptions;
    Clock::time_point start = now;
    if (begun > 0) {
        // The delay is used before it grows: with 10 ms, factor 2 and maximum 30, the passes wait
        // 0, 10, 20, 30, 30 ms.
        start += std::chrono::milliseconds(static_cast<std::int64_t>(delay));
        if (options.useExponentialBackOff)
            delay = std::min(delay * options.backOffMultiplier, static_cast<double>(options.maxReconnectDelay));
    }
    ++begun;
    order = uri.endpoints;
    if (options.randomize && order.size() > 1)
        std::shuffle(order.begin(), order.end(), random);
    return start;
}

std::string ReconnectSchedule::stillDownLine(Clock::time_point now)
{
    if (now < nextReport)
        return std::string();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - downSince).count();
    const std::string duration = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    // Skips the minutes missed by a late call: at 3.5 minutes one line says 3 minutes and the next
    // is due at 4.
    while (nextReport <= now)
        nextReport += reportInterval;
    if (startup)
        return "No connection to the message broker " + uri.text + " for " + duration
            + " since the start; still trying.";
    return "Connection to the message broker " + uri.text + " down for " + duration + "; still reconnecting.";
}

} // namespace openwire
