#ifndef PHAROLUX_OPENWIRE_INACTIVITYMONITOR_H
#define PHAROLUX_OPENWIRE_INACTIVITYMONITOR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace openwire {

// Whether a link is alive, from when bytes last went each way: when to send
// a keep-alive so that the broker hears from us within the negotiated
// inactivity duration, when the broker's silence means it is dead, and our
// own probe (a keep-alive that asks for an answer after a silence), which
// works whatever the broker negotiated. It reads no clock: every call is
// handed the time.
class InactivityMonitor
{
public:
    using Clock = std::chrono::steady_clock;

    // The duration both sides keep to (ms, 0 = off): the shorter of the two
    // offered, and off if either side wants it off.
    static std::int64_t negotiate(std::int64_t ours, std::int64_t theirs);

    // inactivity and initialDelay as negotiated, probeAfter and answerWithin
    // our own (0 probeAfter: no probe); all in ms.
    InactivityMonitor(std::int64_t inactivity, std::int64_t initialDelay, Clock::time_point openedAt,
                      std::int64_t probeAfter, std::int64_t answerWithin);

    struct Verdict
    {
        bool sendKeepAlive = false;
        // A keep-alive that asks for an answer: the probe, now sent.
        bool sendProbe = false;
        // Why the link counts as dead; empty while it lives.
        std::string dead;
        // When to look again at the latest.
        Clock::time_point wakeUp;
    };

    Verdict check(Clock::time_point now, Clock::time_point lastSent, Clock::time_point lastReceived);

    std::int64_t inactivityDuration() const { return inactivity; }

private:
    const std::int64_t inactivity;
    const std::chrono::milliseconds keepAliveEvery;
    const std::chrono::milliseconds silentLimit;
    const Clock::time_point monitoringFrom;
    const std::int64_t probeAfterMs;
    const std::int64_t answerWithinMs;
    bool probing = false;
    Clock::time_point probeSent;
};

} // namespace openwire

#endif
