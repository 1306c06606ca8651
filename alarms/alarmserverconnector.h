#ifndef PHAROLUX_ALARMSERVERCONNECTOR_H
#define PHAROLUX_ALARMSERVERCONNECTOR_H

#include "alarmstatusentry.h"
#include "blindnesswatch.h"
#include "chunkedmap.h"
#include "cmsclient.h"
#include "statelock.h"
#include "statusmapstore.h"
#include "wakeup.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pharolux {

class DesktopChannel;
class EpisodeMailed;
class MailChannel;

// Holds the PVs that are in an unacknowledged alarm and the start of the
// current alarm episode, and decides when people are alerted about them.
class AlarmServerConnector
{
public:
    // What a connector brings up besides its status map. Everything is what
    // the daemon runs; StatusMapOnly leaves out the broker subscription, the
    // watcher and flash-light threads and the notification library, for tests
    // and hosts that feed and drive the map themselves.
    enum class Parts { Everything, StatusMapOnly };

    // The state of the flash-light relay as far as the daemon knows it: what it
    // last commanded with success, or Unknown before that and after a failure.
    enum class RelayState { Unknown, Off, On };

    AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts = Parts::Everything);
    ~AlarmServerConnector();

    AlarmServerConnector(const AlarmServerConnector&) = delete;
    AlarmServerConnector& operator=(const AlarmServerConnector&) = delete;

    // Called for every alarm-state message, on the broker's delivery thread.
    void notifyStatusChange(AlarmStatusEntry entry);

    // True when the severity means there is nothing to report: "OK" or acknowledged.
    bool checkSeverityString(const std::string& severity);

    // Safe to call without the mutex: the count is kept in an atomic beside the map.
    std::size_t getNumberOfAlarms() const { return numberOfAlarms.load(); }

    // The trigger time (seconds since the epoch) of the alarm that began the
    // current episode; LONG_MIN while no episode is running. Safe without the mutex.
    long getFirstAlarmTime() const { return firstAlarmTime.load(); }

    // A copy of the status map, taken under the mutex.
    std::map<std::string, AlarmStatusEntry> getStatusMapCopy();

    // One pass of the watcher: starts the notifications that are due and
    // keeps the e-mail and desktop channels going.
    void checkStatusMap();

    // One step of the flash-light thread: brings the relay to the state the
    // alarms ask for.
    void operateFlashLightStep();
    // The state the light should be in.
    bool isFlashLightOn() const { return flashLightOn.load(); }
    // Read by the flash-light thread only; for tests that drive the steps themselves.
    RelayState getRelayState() const { return relayState; }

    // Whole seconds of a monotonic clock, on which every delay is measured;
    // std::chrono::steady_clock unless a test sets another clock. Set it before
    // the first status change.
    void setClock(std::function<long()> newClock);

    // Waits, at most for the given time, until no notification is being sent.
    bool waitForNotificationThreads(std::chrono::milliseconds limit);

    // Keeps the state in this file: restores what it holds now and saves it
    // from here on, after changes (at most once a second) and at the stop.
    // The state is what the daemon must not forget across a restart: the
    // link's and the blindness's state and the notices not yet delivered,
    // and, withAlarms, the status map (only a durable subscription can bring
    // a restored map up to date). The daemon's connector does so by itself;
    // call it before the first status change.
    void useStatusFile(const std::string& path, bool withAlarms = true);
    // Watches this subscription for blindness (the daemon's connector watches
    // its own). Null stands for one that is not connected yet.
    void watchLink(const CMSClient* client);

    // The orderly stop: ends the watcher and flash-light threads, switches the
    // light off, gives an e-mail or desktop notification under way a bounded
    // time to finish and reports mail that was not delivered. Returns false
    // when a notification thread is still stuck in a server call after that
    // time: it was left running, so the process must leave without running
    // the destructors of objects that thread may still use. Called again
    // (by the destructor) it only says that again.
    bool shutdown();

    // True while the watcher, the flash-light thread and the broker's reader
    // have each gone round their loops within the limit; a thread that hangs
    // makes it false. Threads this connector does not run count as fine.
    bool threadsMakingProgress(std::chrono::steady_clock::duration limit) const;

private:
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

    void startWatcher();
    void operateFlashLight();
    // Runs the pass about once a second; a wakeup, if given, starts the next
    // pass at once.
    void runEverySecond(void (AlarmServerConnector::*pass)(), const char* context,
                        std::atomic<std::chrono::steady_clock::rep>& beat, Wakeup* wakeup = nullptr);
    using MapLock = boost::mutex::scoped_lock;
    void checkEpisode(MapLock& lock);
    // A standing alarm: the entry as received, and what the watcher notes of it.
    struct Standing
    {
        AlarmStatusEntry entry;
        Arrival arrival;
    };

    void takeDesktopOutcome(MapLock& lock);
    // Calls the function for each standing alarm marked as in the desktop
    // notification under way, and takes the marks off.
    void unmarkDesktopShow(MapLock& lock, const std::function<void(Standing&)>& each);
    // Hands the PVs that have fallen due to the desktop and the e-mail channels.
    void prepareNotifications(MapLock& lock, bool desktopDue, bool emailDue);
    // Calls the function for each standing alarm in name order until it
    // returns false. Every walkSlice alarms a waiting intake call is let in,
    // so alarms may come and go meanwhile: those behind the walk are not
    // seen, those ahead are.
    // A walk that copies entries fetches their texts ahead of itself;
    // others need not.
    enum class Fetch { Nodes, Texts };
    template <typename Each>
    void walkLettingIntakeIn(MapLock& lock, Each each, Fetch fetch = Fetch::Nodes);
    void letIntakeIn(MapLock& lock);
    // Finds the standing alarm of each of a list of names in name order with
    // one walk of a cursor that moves ahead (a name out of order is searched
    // for), letting the intake in like a walk. Null when the PV is not there.
    struct Cursor
    {
        ChunkedMap<Standing>::iterator at;
        std::size_t sinceTurn = 0;
    };
    Standing* findAhead(MapLock& lock, Cursor& cursor, const std::string& name);
    // The same for an entry of a list made from the map: the next standing
    // alarm is usually that very report, known by its texts without a look at
    // a name; the cursor then moves past it.
    Standing* findAhead(MapLock& lock, Cursor& cursor, const AlarmStatusEntry& entry);
    static constexpr std::size_t walkSlice = 512;
    // How far ahead of itself a walk fetches the texts of the entries it may copy.
    static constexpr std::size_t textsAhead = 8;
    // What MailChannel::takeDelivered hands over: each PV with the serial of
    // its alarm as its tag.
    struct Delivered;
    // Notes when the e-mail told of the PVs still standing in the same alarm.
    void takeMailOutcome(MapLock& lock, std::size_t waitingBefore, const Delivered& delivered);
    // Notes the PVs of mails delivered for the all-clear of the episode. Off
    // the lock: the e-mail channel and that list are the watcher's alone.
    void noteMailed(Delivered& delivered);
    void prepareReminders(MapLock& lock);
    // Takes out of a reminder waiting for the e-mail channel every PV that no
    // longer stands in the same alarm.
    void withdrawReminders(MapLock& lock);
    void endEpisode();
    bool checkBlindness();
    void announce(const BlindnessWatch::Change& change, bool keptByBroker);
    bool mailInUse() const;
    bool desktopInUse() const;
    void restore(const StatusMapStore::Snapshot& snapshot);
    // The notices that the channels still hold, as they are saved.
    std::uint64_t noticeChanges() const;
    // A copy of the state to be saved, when something changed since the last
    // one (at most once a second) or always; save() completes and writes it.
    std::optional<StatusMapStore::Snapshot> snapshotIfDue(MapLock& lock, bool always);
    void save(StatusMapStore::Snapshot& snapshot);
    // The subscription whose messages are acknowledged once saved; null
    // while there is none or it acknowledges by itself.
    const CMSClient* savingLink() const;
    long wallNow() const;
    bool flashLightInUse() const;
    bool driveRelay(bool on);
    bool isDue(long start, unsigned int delay) const;
    long now() const;
    void startThreads();
    void stopThreads();

    bool desktopMode;
    bool beedoAlarm;
    bool runsThreads;
    // One node per PV: every walk over the standing alarms is a single walk,
    // which fetches the nodes ahead of itself.
    ChunkedMap<Standing> statusMap;
    boost::mutex statusMapMutex;
    // Intake calls waiting for the mutex, for a long walk to let them in.
    std::atomic<unsigned int> intakeWaiting{0};
    // Alarms that have left the map (under the mutex), and how many had left
    // when the waiting reminder was last looked over (the watcher's).
    std::uint64_t departures = 0;
    std::uint64_t departuresSeen = 0;
    std::uint64_t arrivalCount;
    // Readers outside the mutex (status loop, flash-light thread) see whole values.
    std::atomic<long> firstAlarmTime;
    // The same moment on the monotonic clock, from which the delays count.
    std::atomic<long> episodeStart;
    std::atomic<std::size_t> numberOfAlarms;
    std::function<long()> clock;
    // The slow work of the e-mail and the desktop notification, each on a
    // worker thread of its own; driven by the watcher under the mutex.
    std::unique_ptr<MailChannel> mailChannel;
    std::unique_ptr<DesktopChannel> desktopChannel;
    // Cuts the watcher's pause short when a channel's attempt has ended.
    std::shared_ptr<Wakeup> watcherWakeup;
    // How many standing alarms carry the mark of the desktop notification
    // under way (to be shown again if it fails), and whether it is a reminder.
    std::size_t desktopShowing = 0;
    bool desktopShowingReminder = false;
    // Reminders: no reminder of the channel is due before this time on the
    // monotonic clock (a lower bound, so that a pass need not walk the map).
    long emailReminderAt = LONG_MAX;
    long desktopReminderAt = LONG_MAX;
    // When the watcher must next look for entries not yet notified: a pass
    // over a large map with everything notified would otherwise walk it all,
    // every second, while holding back the intake. Set back by every new
    // entry and every entry to be told again; the desktop time holds for the
    // delay it was worked out with.
    long desktopWalkAt = LONG_MIN;
    unsigned int desktopWalkDelay = 0;
    // After a desktop notification of a storm, the next waits until then.
    long desktopCalmUntil = LONG_MIN;
    static constexpr long stormCalm = 10;
    bool emailWalkNeeded = true;
    // The PVs that mails of the current episode told of, for its all-clear.
    // The watcher's alone, like the e-mail channel.
    std::unique_ptr<EpisodeMailed> episodeMailed;
    // Blindness: the subscription watched (null until it is up), whether
    // there is one to watch at all, and the watch itself (under the mutex).
    std::atomic<const CMSClient*> watchedLink;
    bool watchingLink;
    bool durable;
    long startedAt; // wall clock
    BlindnessWatch blindness;
    // True once the map follows the broker: until the subscription is up it
    // holds only what was restored, which the broker's kept changes have yet
    // to bring up to date, so nothing is notified from it.
    std::atomic<bool> intakeReady;
    // Keeps a second daemon off the saved state, for the life of the connector.
    std::unique_ptr<StateLock> stateLock;
    // The saved state; changes of the map counted under the mutex.
    std::unique_ptr<StatusMapStore> statusStore;
    bool keepsAlarms;
    std::string subscription;
    std::uint64_t stateChanges;
    std::uint64_t savedChanges;
    // What the last saved copy said of the daemon itself, to tell when it
    // is worth saving again (the watcher's).
    struct SavedSelf
    {
        bool linkDown = false;
        bool blind = false;
        std::uint64_t notices = 0;
    } savedSelf;
    long lastSaveAt;
    // The last save failed: the next pass saves again, and acknowledges
    // nothing meanwhile.
    bool saveFailed = false;
    // People were told something that the last save does not hold yet.
    bool toldSinceSave = false;
    // Under a durable subscription: the position of the messages taken in
    // when the copy being saved was begun, to be acknowledged once it is on
    // disk (the watcher's).
    std::uint64_t snapshotPosition = 0;
    // The watcher's own: the room of the last copy saved, kept for the next.
    std::vector<StatusMapStore::Alarm> spareAlarms;
    // The serial of each alarm of the copy being saved, in the same order.
    std::vector<std::uint64_t> snapshotSerials;
    // After the map, its mutex and the episode: built after them and gone
    // before them, since it delivers into the map the whole time in between.
    std::optional<CMSClient> cmsClient;
    std::atomic<bool> threadsRunning;
    // The wanted state of the light; written by the flash-light thread only,
    // atomic so that hosts may look.
    std::atomic<bool> flashLightOn;
    // The flash-light thread's own: what the relay last took, and whether a
    // streak of failed switches is under way (reported once).
    RelayState relayState;
    // When the relay last took a command (monotonic), and how often it hears
    // the wanted state again at the least.
    long relayToldAt;
    static constexpr long relayRepeatInterval = 10;
    bool relayFailing;
    boost::thread watcherThread;
    boost::thread flashLightThread;
    // When each of the two last went round its loop (steady_clock ticks).
    std::atomic<std::chrono::steady_clock::rep> watcherBeat;
    std::atomic<std::chrono::steady_clock::rep> flashLightBeat;
    bool notificationsInitialised;
    bool stopped;
    bool leftBehind;
};

} // namespace Pharolux

#endif
