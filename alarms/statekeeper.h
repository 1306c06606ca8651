#ifndef PHAROLUX_STATEKEEPER_H
#define PHAROLUX_STATEKEEPER_H

#include "alarmsettings.h"
#include "statusmap.h"
#include "statusmapstore.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

class AlarmScheduler;
class BlindnessAnnouncer;
class AlarmLink;
class DesktopOutlet;
class MailOutlet;

// Keeps what the daemon must not forget across a restart in its file: the
// link's and the blindness's state, the notices not yet delivered and, with
// the alarms, the status map and its episode. Restores them at the start;
// afterwards the watcher takes a copy under the lock when something changed
// (at most once a second, at once when people were told something) and
// writes it off the lock. Under a durable subscription the broker then hears
// that the messages the copy holds were taken.
class StateKeeper
{
public:
    using Lock = StatusMap::Lock;

    StateKeeper(StatusMap& map, AlarmScheduler& scheduler, BlindnessAnnouncer& blindness, MailOutlet& mail,
                DesktopOutlet& desktop, const AlarmSettings& settings);
    ~StateKeeper();

    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // Restores what the file holds now and saves there from here on;
    // withAlarms: the status map too (only a durable subscription can bring
    // a restored map up to date).
    void use(const std::string& path, bool withAlarms, long now, long wallNow);
    // A subscription's messages can be acknowledged once a save holds them.
    bool keepsAlarms() const { return store && withAlarms; }

    // A copy of the state to be saved, when something changed since the last
    // one (at most once a second) or always; save() completes and writes it.
    // savingLink: the subscription acknowledged through saves, or null.
    std::optional<StatusMapStore::Snapshot> snapshotIfDue(Lock& lock, long now, long wallNow, bool always,
                                                          const AlarmLink* savingLink);
    void save(StatusMapStore::Snapshot& snapshot, long now, const AlarmLink* savingLink);
    // Its room serves the next copy: made under the lock, a copy of 100,000
    // alarms in fresh memory would take most of its time in page faults.
    void recycle(StatusMapStore::Snapshot& snapshot);
    // Under the lock: nothing waits to be saved and the last save went well.
    bool settled() const { return !saveFailed && map.changeCount() == savedChanges; }

private:
    void restore(const StatusMapStore::Snapshot& snapshot, long now, long wallNow);
    // The notices that the channels still hold, as they are saved.
    std::uint64_t noticeChanges() const;

    StatusMap& map;
    AlarmScheduler& scheduler;
    BlindnessAnnouncer& blindness;
    MailOutlet& mail;
    DesktopOutlet& desktop;
    const AlarmSettings settings;
    std::unique_ptr<StatusMapStore> store;
    bool withAlarms = true;
    std::string subscription;
    std::uint64_t savedChanges = 0;
    std::uint64_t savedTold = 0;
    // What the last saved copy said of the daemon itself, to tell when it
    // is worth saving again.
    struct SavedSelf
    {
        bool linkDown = false;
        bool blind = false;
        std::uint64_t notices = 0;
    } savedSelf;
    long lastSaveAt = LONG_MIN;
    // The last save failed: the next pass saves again, and acknowledges
    // nothing meanwhile.
    bool saveFailed = false;
    // Under a durable subscription: the position of the messages taken in
    // when the copy being saved was begun, to be acknowledged once it is on
    // disk.
    std::uint64_t snapshotPosition = 0;
    // The room of the last copy saved, kept for the next.
    std::vector<StatusMapStore::Alarm> spareAlarms;
    // The serial of each alarm of the copy being saved, in the same order.
    std::vector<std::uint64_t> snapshotSerials;
};

} // namespace Pharolux

#endif
