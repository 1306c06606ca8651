#ifndef PHAROLUX_PAIRROSTER_H
#define PHAROLUX_PAIRROSTER_H

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// Who else is in the pair and whether someone leads, from the status that
// every instance publishes each second on the pair's topic. A partner falls
// silent: lost, said once; heard again: back, said once. No status of a
// leader for longer than a take-over takes: no leader, said once, and its
// end once. While this instance's own link is down it hears nobody, which
// says nothing about the others: nothing is concluded then, and the
// partners and the leader get their time again once the link is back.
// Times are milliseconds of the caller's clock.
class PairRoster
{
public:
    struct Status
    {
        std::string instance;
        std::string run;
        bool leading = false;
    };

    struct Change
    {
        enum class Kind { PartnerLost, PartnerBack, NoLeader, LeaderAgain };
        Kind kind;
        // The partner, or for LeaderAgain the one that leads now.
        std::string instance;
    };

    PairRoster(std::string self, long long lostAfterMs, long long noLeaderAfterMs);

    void start(long long nowMs);
    void heard(const Status& status, long long nowMs);
    void linkDown();
    void linkUp(long long nowMs);
    // What changed since the last step; selfLeading: this instance leads now.
    std::vector<Change> step(long long nowMs, bool selfLeading);

    // The partners heard within lostAfter, and who of them or us leads.
    std::vector<std::string> partners(long long nowMs) const;
    std::optional<std::string> leader(long long nowMs) const;
    // When a partner was last heard; nullopt for one never heard.
    std::optional<long long> lastHeard(const std::string& instance) const;

private:
    struct Partner
    {
        long long heardAt = LLONG_MIN;
        long long ledAt = LLONG_MIN;
        bool lost = false;
    };

    const std::string self;
    const long long lostAfter;
    const long long noLeaderAfter;
    std::map<std::string, Partner> known;
    long long leaderSeenAt = LLONG_MIN;
    std::string lastLeader;
    bool noLeader = false;
    bool linkIsDown = false;
};

} // namespace Pharolux

#endif
