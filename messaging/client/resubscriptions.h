#ifndef PHAROLUX_OPENWIRE_RESUBSCRIPTIONS_H
#define PHAROLUX_OPENWIRE_RESUBSCRIPTIONS_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace openwire {

struct ConsumerCore;

// Consumers that the broker closed, on their way back: first the RemoveInfo
// of the old id (whose answer, whatever it is, means the broker has let go
// of it), then the ConsumerInfo of the new one, for a durable subscription
// only once the broker is done with the old one. Which command is whose,
// when a durable one is due, and when an answer is overdue; it reads no
// clock. Per link, used by its reader alone.
class Resubscriptions
{
public:
    using Clock = std::chrono::steady_clock;

    // A consumer that the broker closed (ActiveMQ's abort-slow-consumer
    // policy) is removed by the broker itself about a second later, whether
    // the client has removed it meanwhile or not (ActiveMQ 5.17, measured).
    // That removal finds a durable consumer through its subscription: had the
    // subscription been taken up again before, it would take the new
    // consumer, silently. So a durable subscription is made again only after
    // this long.
    static constexpr std::chrono::seconds durableSettle{3};

    struct Entry
    {
        std::shared_ptr<ConsumerCore> consumer;
        std::int64_t oldValue = 0;
        bool removal = false; // its command is the RemoveInfo of the old id
        Clock::time_point due; // of the ConsumerInfo, while settling
        Clock::time_point deadline; // of the answer
    };

    // Its command went out under this id.
    void sent(std::int32_t commandId, Entry entry) { waiting[commandId] = std::move(entry); }
    // The entry whose command the answer with this correlation id is to,
    // taken out; false when none is.
    bool answered(std::int32_t correlation, Entry& entry);
    // A durable subscription waits before it is made again: due after
    // durableSettle, answered within answerWithin after that.
    void settle(Entry entry, Clock::time_point now, Clock::duration answerWithin);
    // Takes out those due to be made again; next is moved back to when the
    // next one is due.
    std::vector<Entry> due(Clock::time_point now, Clock::time_point& next);
    // One whose answer is overdue; null when none is.
    const Entry* overdue(Clock::time_point now) const;

    bool empty() const { return waiting.empty() && settling.empty(); }
    // A new link: nothing of the last one is waited for.
    void clear();

private:
    std::map<std::int32_t, Entry> waiting; // by command id
    std::vector<Entry> settling;
};

} // namespace openwire

#endif
