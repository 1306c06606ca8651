/*
 * Keeps closed consumers in two places: a map of sent commands awaiting an answer, and a list of
 * entries waiting out the settling time. Entries are moved out when answered or due, so the caller
 * must pass them to sent or settle again to keep them tracked.
 */
#include "resubscriptions.h"

#include <algorithm>

namespace openwire {

constexpr std::chrono::seconds Resubscriptions::durableSettle;

bool Resubscriptions::answered(std::int32_t correlation, Entry& entry)
{
    if (waiting.empty())
        return false;
    auto found = waiting.find(correlation);
    if (found == waiting.end())
        return false;
    entry = std::move(found->second);
    waiting.erase(found);
    return true;
}

void Resubscriptions::settle(Entry entry, Clock::time_point now, Clock::duration answerWithin)
{
    entry.due = now + durableSettle;
    // Counted from the due time, not from now: at 10 s with 5 s to answer, it is due at 13 s and
    // overdue from 18 s.
    entry.deadline = entry.due + answerWithin;
    settling.push_back(std::move(entry));
}

std::vector<Resubscriptions::Entry> Resubscriptions::due(Clock::time_point now, Clock::time_point& next)
{
    std::vector<Entry> ready;
    for (auto entry = settling.begin(); entry != settling.end();) {
        if (now >= entry->due) {
            ready.push_back(std::move(*entry));
            entry = settling.erase(entry);
        } else {
            // Only ever lowers next, so the caller must set it to its latest acceptable wake-up
            // time beforehand.
            next = std::min(next, entry->due);
            ++entry;
        }
    }
    return ready;
}

const Resubscriptions::Entry* Resubscriptions::overdue(Clock::time_point now) const
{
    for (const auto& entry : waiting) {
        if (now >= entry.second.deadline)
            return &entry.second;
    }
    return nullptr;
}

void Resubscriptions::clear()
{
    waiting.clear();
    settling.clear();
}

} // namespace openwire
