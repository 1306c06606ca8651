/*
 * Sorts positions by a numeric severity rank, then time, then name, leaving the caller's entries
 * unmoved.
 */
#include "alarmranking.h"

#include <algorithm>
#include <numeric>

namespace Pharolux {

int AlarmRanking::severityRank(const std::string& severity)
{
    if (severity == "UNDEFINED")
        return 4;
    if (severity == "INVALID")
        return 3;
    if (severity == "MAJOR")
        return 2;
    if (severity == "MINOR")
        return 1;
    // The match is exact, so "major" or an empty severity ends here too.
    return 0;
}

std::vector<std::size_t> AlarmRanking::mostPressingFirst(const std::vector<AlarmStatusEntry>& entries)
{
    // Ranked once per entry, so the sort compares integers, not severity strings.
    std::vector<int> ranks;
    ranks.reserve(entries.size());
    for (const AlarmStatusEntry& entry : entries)
        ranks.push_back(severityRank(entry.getSeverity()));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // MINOR, MAJOR, MAJOR triggered at 5, 9, 7 give 2, 1, 0.
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        if (ranks[left] != ranks[right])
            return ranks[left] > ranks[right];
        if (entries[left].getTriggerTime() != entries[right].getTriggerTime())
            return entries[left].getTriggerTime() < entries[right].getTriggerTime();
        // Entries equal in all three keys come in no guaranteed order.
        return entries[left].getPVName() < entries[right].getPVName();
    });
    return order;
}

} // namespace Pharolux
