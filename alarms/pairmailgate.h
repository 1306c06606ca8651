#ifndef PHAROLUX_PAIRMAILGATE_H
#define PHAROLUX_PAIRMAILGATE_H

#include "toldrecord.h"

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Pharolux {

class MailChannel;

// Keeps this instance's e-mail in step with its pair: only the leader mails,
// and what another instance told leaves the lists here, so that a new
// leader sends only what nobody has told. A record may come before this
// instance has the PVs or the notice in its lists (its delays count from a
// moment of its own): it is remembered for a while and applied at each step.
// Notices on the matters given as open when blind still go out while this
// instance's own link is down, when it cannot know whether anyone leads: each
// host announces its own blindness (fail open); those on the matters given as
// always open go out whoever leads (that nobody does, say).
// Runs on the watcher's thread; times are whole seconds of its clock.
class PairMailGate
{
public:
    // sinceSlack: how much later than at the sender an alarm may have begun
    // here and still be the alarm a record told of (the hosts see a message
    // at slightly different moments and their clocks differ a little).
    PairMailGate(MailChannel& channel, std::string instance, std::set<std::string> openWhenBlind,
                 std::set<std::string> alwaysOpen = {}, long sinceSlack = 10, long rememberFor = 600);

    // A record from the pair's topic; this instance's own are ignored.
    void apply(const ToldRecord& record, long now);
    // Before each step of the channel.
    void step(long now, bool leading, bool linkDown);

    // Told PVs and notices remembered, not yet met in the lists here.
    std::size_t remembered() const { return pvs.size() + notices.size(); }

private:
    struct ToldPv
    {
        long since;
        long until;
    };
    struct ToldNotice
    {
        std::string topic;
        long until;
    };

    void applyRemembered(long now);

    MailChannel& channel;
    const std::string instance;
    const std::set<std::string> openWhenBlind;
    const std::set<std::string> alwaysOpen;
    const long sinceSlack;
    const long rememberFor;
    std::unordered_map<std::string, ToldPv> pvs;
    std::vector<ToldNotice> notices;
};

} // namespace Pharolux

#endif
