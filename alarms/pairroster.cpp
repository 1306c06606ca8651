/*
 * Follows the other instances by the times of their status messages and turns silence into changes
 * reported once. heard() only notes times and the last leader; step() compares the times with the
 * limits, sets the flags and returns what changed, while partners() and leader() work without
 * those flags. There is no lock here: the caller must serialise the calls.
 */
#include "pairroster.h"

#include <utility>

namespace Pharolux {

PairRoster::PairRoster(std::string self, long long lostAfterMs, long long noLeaderAfterMs)
    : self(std::move(self))
    , lostAfter(lostAfterMs)
    , noLeaderAfter(noLeaderAfterMs)
{
}

void PairRoster::start(long long nowMs)
{
    leaderSeenAt = nowMs;
}

void PairRoster::heard(const Status& status, long long nowMs)
{
    if (status.instance == self)
        return;
    Partner& partner = known[status.instance];
    partner.heardAt = nowMs;
    if (status.leading) {
        partner.ledAt = nowMs;
        leaderSeenAt = nowMs;
        lastLeader = status.instance;
    }
}

void PairRoster::linkDown()
{
    linkIsDown = true;
}

void PairRoster::linkUp(long long nowMs)
{
    if (!linkIsDown)
        return;
    linkIsDown = false;
    // The silence was the link's, so it counts anew from here. Partners already lost are left out:
    // a fresh time would report them back without a word from them.
    for (auto& entry : known)
        if (!entry.second.lost)
            entry.second.heardAt = nowMs;
    leaderSeenAt = nowMs;
}

std::vector<PairRoster::Change> PairRoster::step(long long nowMs, bool selfLeading)
{
    std::vector<Change> changes;
    // LLONG_MIN stands for no time yet; subtracting it below would overflow.
    if (leaderSeenAt == LLONG_MIN)
        leaderSeenAt = nowMs;
    if (selfLeading) {
        leaderSeenAt = nowMs;
        lastLeader = self;
    }
    if (linkIsDown)
        return changes;
    for (auto& [name, partner] : known) {
        const bool silent = nowMs - partner.heardAt > lostAfter;
        if (silent && !partner.lost) {
            partner.lost = true;
            changes.push_back({Change::Kind::PartnerLost, name});
        } else if (!silent && partner.lost) {
            partner.lost = false;
            changes.push_back({Change::Kind::PartnerBack, name});
        }
    }
    // With a limit of 13000 and a leader last seen at 5000, 18000 is still in time and 18001
    // reports NoLeader, once until a leader is seen again.
    const bool without = nowMs - leaderSeenAt > noLeaderAfter;
    if (without && !noLeader) {
        noLeader = true;
        changes.push_back({Change::Kind::NoLeader, std::string()});
    } else if (!without && noLeader) {
        noLeader = false;
        changes.push_back({Change::Kind::LeaderAgain, lastLeader});
    }
    return changes;
}

std::vector<std::string> PairRoster::partners(long long nowMs) const
{
    std::vector<std::string> alive;
    for (const auto& [name, partner] : known)
        if (nowMs - partner.heardAt <= lostAfter)
            alive.push_back(name);
    return alive;
}

std::optional<std::string> PairRoster::leader(long long nowMs) const
{
    if (lastLeader.empty() || nowMs - leaderSeenAt > noLeaderAfter)
        return std::nullopt;
    return lastLeader;
}

// After linkUp() this may be the time the link returned rather than that of a message.
std::optional<long long> PairRoster::lastHeard(const std::string& instance) const
{
    const auto found = known.find(instance);
    if (found == known.end())
        return std::nullopt;
    return found->second.heardAt;
}

} // namespace Pharolux
