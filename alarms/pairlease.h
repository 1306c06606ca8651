#ifndef PHAROLUX_PAIRLEASE_H
#define PHAROLUX_PAIRLEASE_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace Pharolux {

// Whether this instance leads its pair. Every instance sends a heartbeat to
// the leadership queue each second and consumes that queue as an exclusive
// consumer; the broker hands every message of the queue to one exclusive
// consumer only. Taking one of our own heartbeats back, sent at time s,
// shows that the broker gave us the queue after s, and it cannot move the
// queue to another consumer before it has heard nothing from us for its
// inactivity duration. So we lead until s + lease, with the lease shorter
// than that duration: a leader cut off or paused steps down before anyone
// else can be elected, and a lost link ends the lease at once.
//
// A heartbeat carries the run it comes from, so that a restarted instance
// never takes one of its former run's heartbeats, still queued, as its own.
// Times are milliseconds of the caller's clock, one that goes on while the
// process is stopped or the machine suspended (CLOCK_BOOTTIME): a leader
// resumed after a pause must find its lease run out.
class PairLease
{
public:
    // A heartbeat as it travels.
    struct Heartbeat
    {
        std::string instance;
        std::string run;
        std::uint64_t sequence = 0;
    };

    PairLease(std::string instance, std::string run, long long leaseMs);

    // The heartbeat to send now.
    Heartbeat nextHeartbeat(long long nowMs);
    // A heartbeat taken from the leadership queue. True when it renewed the
    // lease.
    bool received(const Heartbeat& heartbeat, long long nowMs);
    // The link to the broker is down: whatever was received before shows
    // nothing about who holds the queue on the next link.
    void linkLost();

    bool leading(long long nowMs) const { return nowMs < leaseUntil; }
    // When the lease runs out; meaningful while leading.
    long long until() const { return leaseUntil; }
    long long lease() const { return leaseMs; }
    const std::string& instance() const { return self; }
    const std::string& run() const { return runId; }

private:
    const std::string self;
    const std::string runId;
    const long long leaseMs;
    std::uint64_t sequence = 0;
    // The heartbeats sent within the last lease, oldest first: older ones
    // could renew nothing.
    std::deque<std::pair<std::uint64_t, long long>> sent;
    long long leaseUntil;
};

} // namespace Pharolux

#endif
