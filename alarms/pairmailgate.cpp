#include "pairmailgate.h"

#include "mailchannel.h"

#include <algorithm>
#include <utility>

namespace Pharolux {

PairMailGate::PairMailGate(MailChannel& channel, std::string instance, std::set<std::string> openTopics,
                           long sinceSlack, long rememberFor)
    : channel(channel)
    , instance(std::move(instance))
    , openTopics(std::move(openTopics))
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
    else if (linkDown)
        channel.hold([this](const std::string& topic) { return openTopics.count(topic) != 0; });
    else
        channel.hold(nullptr);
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
            if (found == pvs.end() || item.entry.getTriggerTime() > found->second.since + sinceSlack)
                return false;
            met.push_back(found->first);
            return true;
        });
        for (const std::string& name : met)
            pvs.erase(name);
    }
    notices.erase(std::remove_if(notices.begin(), notices.end(),
                                 [this](const ToldNotice& notice) { return channel.withdrawNotice(notice.topic); }),
                  notices.end());
}

} // namespace Pharolux
