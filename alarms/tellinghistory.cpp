/*
 * Keeps the recent records in memory behind one mutex and hands a new one first to the log behind
 * it, then to a callback.
 */
#include "tellinghistory.h"

#include <utility>

namespace Pharolux {

TellingHistory::TellingHistory(TellingLog* next)
    : next(next)
{
}

void TellingHistory::record(const Telling& telling)
{
    // Copied under the lock but called after its release, so the callback may itself ask recent()
    // or count(); with the mutex still held that would deadlock.
    std::function<void()> recorded;
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(telling);
        if (records.size() > kept)
            records.pop_front();
        // Kept apart from records, so a channel's newest outlasts 20 later records of the others.
        lastOf[static_cast<int>(telling.channel)] = telling;
        ++total;
        recorded = onRecord;
    }
    if (next)
        next->record(telling);
    if (recorded)
        recorded();
}

std::vector<Telling> TellingHistory::recent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<Telling>(records.begin(), records.end());
}

std::optional<Telling> TellingHistory::last(Telling::Channel channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastOf[static_cast<int>(channel)];
}

std::uint64_t TellingHistory::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return total;
}

void TellingHistory::setOnRecord(std::function<void()> recorded)
{
    std::lock_guard<std::mutex> lock(mutex);
    onRecord = std::move(recorded);
}

} // namespace Pharolux
