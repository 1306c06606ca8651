#include "statusmap.h"

#include <boost/thread/thread.hpp>

#include <chrono>

namespace Pharolux {

bool StatusMap::isQuiet(const std::string& severity)
{
    static const std::string acknowledged = "_ACK";
    if (severity == "OK")
        return true;
    return severity.size() >= acknowledged.size()
        && severity.compare(severity.size() - acknowledged.size(), acknowledged.size(), acknowledged) == 0;
}

void StatusMap::take(const AlarmStatusEntry& entry, long now)
{
    Lock lock(mutex, boost::try_to_lock);
    if (!lock.owns_lock()) {
        // Counted while waiting, so that a long walk of the watcher lets it in.
        intakeWaiting.fetch_add(1);
        lock.lock();
        intakeWaiting.fetch_sub(1);
    }

    // One search serves both to find the PV and to place a new one.
    const std::string& name = entry.getPVName();
    auto it = nodes.lower_bound(name);
    const bool stored = it != nodes.end() && it->first == name;
    if (!isQuiet(entry.getSeverity())) {
        if (!stored)
            nodes.emplace_hint(it, name, Standing{entry, Arrival{now, ++arrivals}});
        else
            it->second.entry.update(entry);
        if (episodeBegan.load() == LONG_MIN) {
            episodeFirst.store(entry.getTriggerTime());
            episodeBegan.store(now);
        }
    } else if (stored) {
        nodes.erase(it);
        ++departures;
    } else {
        return;
    }
    ++changes;
    numberOfAlarms.store(nodes.size());
}

void StatusMap::letIntakeIn(Lock& lock)
{
    // A walk over a hundred thousand alarms in fresh memory holds the map for
    // tens of milliseconds, the time of thousands of messages. The intake is
    // woken by the unlock but takes a moment to run: the lock is taken again
    // once the waiting calls are in, or after a millisecond at most.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (intakeWaiting.load() != 0 && std::chrono::steady_clock::now() < until)
        boost::this_thread::yield();
    lock.lock();
}

StatusMap::Standing* StatusMap::findAhead(Lock& lock, Cursor& cursor, const AlarmStatusEntry& entry)
{
    const bool turnDue = cursor.sinceTurn + 1 >= walkSlice && intakeWaiting.load() != 0;
    if (!turnDue && cursor.at != nodes.end() && cursor.at->second.entry.sharesTextsWith(entry)) {
        ++cursor.sinceTurn;
        Standing* standing = &cursor.at->second;
        ++cursor.at;
        return standing;
    }
    Standing* standing = findAhead(lock, cursor, entry.getPVName());
    if (standing)
        ++cursor.at; // where the next entry of the list most likely stands
    return standing;
}

StatusMap::Standing* StatusMap::findAhead(Lock& lock, Cursor& cursor, const std::string& name)
{
    // A list of a hundred thousand PVs: the intake is let in now and then.
    if (++cursor.sinceTurn >= walkSlice && intakeWaiting.load() != 0) {
        cursor.sinceTurn = 0;
        letIntakeIn(lock);
        cursor.at = nodes.lower_bound(name);
    }
    if (cursor.at != nodes.end() && name < cursor.at->first)
        cursor.at = nodes.lower_bound(name); // not in order after all
    while (cursor.at != nodes.end() && cursor.at->first < name)
        ++cursor.at;
    return cursor.at != nodes.end() && cursor.at->first == name ? &cursor.at->second : nullptr;
}

void StatusMap::restore(const AlarmStatusEntry& entry, Arrival arrival)
{
    nodes.insert_or_assign(entry.getPVName(), Standing{entry, arrival});
}

std::map<std::string, AlarmStatusEntry> StatusMap::copy()
{
    Lock lock(mutex);
    std::map<std::string, AlarmStatusEntry> entries;
    for (const auto& [name, standing] : nodes)
        entries.emplace_hint(entries.end(), name, standing.entry);
    return entries;
}

void StatusMap::setEpisode(long firstAlarm, long start)
{
    episodeFirst.store(firstAlarm);
    episodeBegan.store(start);
}

} // namespace Pharolux
