#ifndef PHAROLUX_STATUSMAP_H
#define PHAROLUX_STATUSMAP_H

#include "alarmstatusentry.h"
#include "chunkedmap.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Pharolux {

// The PVs that stand in an unacknowledged alarm, under the one lock of the
// alarm tracking, with the start of the current episode. The intake (the
// broker's delivery thread) stores, updates and removes entries; the watcher
// walks the map in slices that let waiting intake calls in, so that a pass
// over 100,000 alarms holds the intake back for a slice, not the whole walk.
class StatusMap
{
public:
    using Lock = boost::mutex::scoped_lock;

    // What the watcher notes of an alarm beside its entry.
    struct Arrival
    {
        long receivedAt;      // on the monotonic clock
        std::uint64_t serial; // tells apart two entries of the same PV
        // When each channel last told people about it (monotonic); LONG_MIN: not yet.
        long desktopToldAt = LONG_MIN;
        long emailToldAt = LONG_MIN;
        // Listed in the desktop notification (or reminder) under way. A PV
        // cleared and raised again meanwhile arrives anew, without the mark.
        bool inDesktopShow = false;
    };

    // A standing alarm: the entry as received, and what the watcher notes of it.
    struct Standing
    {
        AlarmStatusEntry entry;
        Arrival arrival;
    };
    using Nodes = ChunkedMap<Standing>;

    // A walk that copies entries fetches their texts ahead of itself;
    // others need not.
    enum class Fetch { Nodes, Texts };

    // Finds the standing alarm of each of a list of names in name order with
    // one walk that moves ahead; see findAhead().
    struct Cursor
    {
        Nodes::iterator at;
        std::size_t sinceTurn = 0;
    };

    static constexpr std::size_t walkSlice = 512;
    // How far ahead of itself a walk fetches the texts of the entries it may copy.
    static constexpr std::size_t textsAhead = 8;

    // True when the severity means there is nothing to report: "OK" or acknowledged.
    static bool isQuiet(const std::string& severity);

    // The intake: stores, updates or removes the entry, under the lock, and
    // starts an episode with the first alarm. now is the monotonic receipt time.
    void take(const AlarmStatusEntry& entry, long now);

    // Takes the lock for the watcher.
    Lock lock() { return Lock(mutex); }

    // Calls the function for each standing alarm in name order until it
    // returns false. Every walkSlice alarms a waiting intake call is let in,
    // so alarms may come and go meanwhile: those behind the walk are not
    // seen, those ahead are.
    template <typename Each>
    void walkLettingIntakeIn(Lock& lock, Each each, Fetch fetch = Fetch::Nodes);
    // Finds the standing alarm of a name with a cursor that moves ahead (a
    // name out of order is searched for), letting the intake in like a walk.
    // Null when the PV is not there.
    Standing* findAhead(Lock& lock, Cursor& cursor, const std::string& name);
    // The same for an entry of a list made from the map: the next standing
    // alarm is usually that very report, known by its texts without a look at
    // a name; the cursor then moves past it.
    Standing* findAhead(Lock& lock, Cursor& cursor, const AlarmStatusEntry& entry);
    Cursor cursor() { return Cursor{nodes.begin()}; }

    // Under the lock.
    Nodes& standing() { return nodes; }
    std::size_t size() const { return nodes.size(); }
    bool empty() const { return nodes.empty(); }
    // An alarm as it was saved, with the serial of a new arrival.
    void restore(const AlarmStatusEntry& entry, Arrival arrival);
    std::uint64_t nextSerial() { return ++arrivals; }

    // A copy of the entries, taken under the lock.
    std::map<std::string, AlarmStatusEntry> copy();

    // Safe without the lock.
    std::size_t count() const { return numberOfAlarms.load(); }
    // The trigger time (seconds since the epoch) of the alarm that began the
    // current episode, and the same moment on the monotonic clock; LONG_MIN
    // while no episode is running. Safe without the lock.
    long firstAlarmTime() const { return episodeFirst.load(); }
    long episodeStart() const { return episodeBegan.load(); }
    // Under the lock: begins (as restored) or ends the episode.
    void setEpisode(long firstAlarm, long start);
    void refreshCount() { numberOfAlarms.store(nodes.size()); }

    // Under the lock: new alarms so far (also the last serial given), alarms
    // that have left, changes worth saving, and times people were told
    // something; each only grows.
    std::uint64_t arrivalCount() const { return arrivals; }
    std::uint64_t departureCount() const { return departures; }
    std::uint64_t changeCount() const { return changes; }
    void noteChange() { ++changes; }
    std::uint64_t toldCount() const { return told; }
    void noteTold() { ++told; }

private:
    void letIntakeIn(Lock& lock);

    // One node per PV: every walk over the standing alarms is a single walk,
    // which fetches the nodes ahead of itself.
    Nodes nodes;
    boost::mutex mutex;
    // Intake calls waiting for the mutex, for a long walk to let them in.
    std::atomic<unsigned int> intakeWaiting{0};
    std::uint64_t arrivals = 0;
    std::uint64_t departures = 0;
    std::uint64_t changes = 0;
    std::uint64_t told = 0;
    // Readers outside the mutex (status loop, flash-light thread) see whole values.
    std::atomic<long> episodeFirst{LONG_MIN};
    std::atomic<long> episodeBegan{LONG_MIN};
    std::atomic<std::size_t> numberOfAlarms{0};
};

template <typename Each>
void StatusMap::walkLettingIntakeIn(Lock& lock, Each each, Fetch fetch)
{
    std::size_t sinceTurn = 0;
    for (auto standing = nodes.begin(); standing != nodes.end();) {
        // The map fetches nodes further ahead than this: the node it names
        // is in by now, and what it points to can be fetched in turn.
        if (fetch == Fetch::Texts)
            if (const auto* ahead = standing.ahead(textsAhead))
                ahead->second.entry.prefetch();
        if (!each(*standing))
            return;
        ++standing;
        if (++sinceTurn < walkSlice || standing == nodes.end() || intakeWaiting.load() == 0)
            continue;
        sinceTurn = 0;
        // The node may be gone when the walk goes on: it is found again by name.
        const std::string next = standing->first;
        letIntakeIn(lock);
        standing = nodes.lower_bound(next);
    }
}

} // namespace Pharolux

#endif
