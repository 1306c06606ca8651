/*
 * Judges a link by two separate tests, the negotiated inactivity duration and our own probe. Each
 * call returns what to send, whether the link is dead and when to look again. Only the probe's
 * state is carried between calls.
 */
#include "inactivitymonitor.h"

#include <algorithm>

namespace openwire {

std::int64_t InactivityMonitor::negotiate(std::int64_t ours, std::int64_t theirs)
{
    // An offer of 0 wins as the smaller one, and a negative result becomes 0: 30000 and 10000 give
    // 10000, 30000 and 0 give 0.
    return std::max<std::int64_t>(0, std::min(ours, theirs));
}

InactivityMonitor::InactivityMonitor(std::int64_t inactivity, std::int64_t initialDelay, Clock::time_point openedAt,
                                     std::int64_t probeAfter, std::int64_t answerWithin)
    : inactivity(inactivity)
    , keepAliveEvery(std::max<std::int64_t>(1, inactivity / 3))
    , silentLimit(inactivity)
    , monitoringFrom(openedAt + std::chrono::milliseconds(initialDelay))
    , probeAfterMs(probeAfter)
    , answerWithinMs(answerWithin)
{
}

InactivityMonitor::Verdict InactivityMonitor::check(Clock::time_point now, Clock::time_point lastSent,
                                                    Clock::time_point lastReceived)
{
    Verdict verdict;
    verdict.wakeUp = now + std::chrono::seconds(1);
    if (inactivity > 0) {
        auto sendDue = lastSent + keepAliveEvery;
        if (now >= sendDue) {
            verdict.sendKeepAlive = true;
            // The keep-alive asked for now moves the due time on; the old one would put wakeUp in
            // the past.
            sendDue = now + keepAliveEvery;
        }
        // The broker writes at least every third of the duration while it
        // is alive; silence for the whole duration means it is not.
        const auto readDeadline = std::max(lastReceived, monitoringFrom) + silentLimit;
        // Silence counts from the end of the initial delay at the earliest: with a delay of 10 s
        // and a duration of 30 s, a link that never receives anything is dead 40 s after opening.
        if (now >= readDeadline) {
            verdict.dead = "nothing received from the message broker for " + std::to_string(inactivity) + " ms";
            return verdict;
        }
        verdict.wakeUp = std::min({verdict.wakeUp, sendDue, readDeadline});
    }
    if (probeAfterMs > 0) {
        const auto answerWithin = std::chrono::milliseconds(answerWithinMs);
        // Any byte that comes after the probe is an answer.
        if (probing && lastReceived > probeSent)
            probing = false;
        if (probing) {
            if (now >= probeSent + answerWithin) {
                verdict.dead = "no answer from the message broker within " + std::to_string(answerWithinMs)
                    + " ms to a keep-alive";
                return verdict;
            }
            verdict.wakeUp = std::min(verdict.wakeUp, probeSent + answerWithin);
        } else if (now >= lastReceived + std::chrono::milliseconds(probeAfterMs)) {
            verdict.sendProbe = true;
            // Remembered so that later calls wait for the answer instead of asking for another
            // probe.
            probing = true;
            probeSent = now;
            verdict.wakeUp = std::min(verdict.wakeUp, probeSent + answerWithin);
        } else {
            verdict.wakeUp = std::min(verdict.wakeUp, lastReceived + std::chrono::milliseconds(probeAfterMs));
        }
    }
    return verdict;
}

} // namespace openwire
