/*
 * Decides, at each watcher step, whether the channel may send, and strikes from it what another
 * instance has already told. apply() stores a record with an expiry, and step() runs the matching
 * again before it releases or holds the channel, so an instance that starts to lead mails from
 * lists already cleared.
 */
#include "pairmailgate.h"

#include "mailchannel.h"

#include <algorithm>
#include <utility>

namespace Pharolux {

PairMailGate::PairMailGate(MailChannel& channel, std::string instance, std::set<std::string> openWhenBlind,
                           std::set<std::string> alwaysOpen, long sinceSlack, long rememberFor)
    : channel(channel)
    , instance(std::move(instance))
    , openWhenBlind(std::move(openWhenBlind))
    , alwaysOpen(std::move(alwaysOpen))
    , sinceSlack(sinceSlack)
    , rememberFor(rememberFor)
{
}

void PairMailGate::apply(const ToldRecord& record, long now)
{
    if (record.instance == instance)
        return;
    if (record.kind == ToldRecord::Kind::Notice) {
        notices.push_back(ToldNotice{record.topic, now + rememberFor});
    } else {
        for (const ToldRecord::Pv& pv : record.pvs) {
            // A new entry starts at zero. Of several records on one PV the latest since counts,
            // and the expiry starts anew.
            ToldPv& told = pvs[pv.name];
            told.since = std::max(told.since, pv.since);
            told.until = now + rememberFor;
        }
    }
    applyRemembered(now);
}

void PairMailGate::step(long now, bool leading, bool linkDown)
{
    applyRemembered(now);
    if (leading)
        channel.release();
    else
        channel.hold([this, linkDown](const std::string& topic) {
            return alwaysOpen.count(topic) != 0 || (linkDown && openWhenBlind.count(topic) != 0);
        });
}

void PairMailGate::applyRemembered(long now)
{
    for (auto it = pvs.begin(); it != pvs.end();)
        it = it->second.until <= now ? pvs.erase(it) : std::next(it);
    notices.erase(std::remove_if(notices.begin(), notices.end(),
                                 [now](const ToldNotice& notice) { return notice.until <= now; }),
                  notices.end());
    if (!pvs.empty()) {
        std::vector<std::string> met;
        channel.toldElsewhere([this, &met](const MailChannel::Waiting& item) {
            const auto found = pvs.find(item.entry.getPVName());
            // With since 1000 and a slack of 10, an alarm begun at 1010 is the one told of; one
            // begun at 1011 is new and stays.
            if (found == pvs.end() || item.entry.getTriggerTime() > found->second.since + sinceSlack)
                return false;
            met.push_back(found->first);
            return true;
        });
        // Forgotten after the pass, as more than one waiting item may match the same PV.
        for (const std::string& name : met)
            pvs.erase(name);
    }
    // A notice that could not be withdrawn yet stays remembered until it expires.
    notices.erase(std::remove_if(notices.begin(), notices.end(),
                                 [this](const ToldNotice& notice) { return channel.withdrawNotice(notice.topic); }),
                  notices.end());
}

} // namespace Pharolux
