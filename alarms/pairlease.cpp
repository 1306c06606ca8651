#include "pairlease.h"

#include <climits>
#include <utility>

namespace Pharolux {

PairLease::PairLease(std::string instance, std::string run, long long leaseMs)
    : self(std::move(instance))
    , runId(std::move(run))
    , leaseMs(leaseMs)
    , leaseUntil(LLONG_MIN)
{
}

PairLease::Heartbeat PairLease::nextHeartbeat(long long nowMs)
{
    while (!sent.empty() && sent.front().second + leaseMs <= nowMs)
        sent.pop_front();
    sent.emplace_back(++sequence, nowMs);
    return Heartbeat{self, runId, sequence};
}

bool PairLease::received(const Heartbeat& heartbeat, long long nowMs)
{
    if (heartbeat.instance != self || heartbeat.run != runId)
        return false;
    for (const auto& [number, at] : sent) {
        if (number != heartbeat.sequence)
            continue;
        const long long until = at + leaseMs;
        if (until <= nowMs || until <= leaseUntil)
            return false;
        leaseUntil = until;
        return true;
    }
    return false;
}

void PairLease::linkLost()
{
    leaseUntil = LLONG_MIN;
    // Heartbeats sent over the lost link may still come back over the next
    // one, redelivered: they show nothing about who holds the queue now.
    sent.clear();
}

} // namespace Pharolux
