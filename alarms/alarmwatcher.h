#ifndef PHAROLUX_ALARMWATCHER_H
#define PHAROLUX_ALARMWATCHER_H

#include "statusboard.h"
#include "statusmap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Pharolux {

class AlarmAcknowledger;
class AlarmLink;
class AlarmScheduler;
class BlindnessAnnouncer;
class DesktopOutlet;
class MailOutlet;
class PairWatch;
class StateKeeper;

// One pass of the watcher, the thread that decides: takes in the channels'
// outcomes, looks at the link for blindness, lets the scheduler hand what is
// due to the channels, steps the e-mail channel off the lock, and saves the
// state when it changed. The parts it drives and its clocks are handed in;
// it runs no thread, so a test can drive it pass by pass.
class AlarmWatcher
{
public:
    using Lock = StatusMap::Lock;
    // Whole seconds: of the monotonic clock on which every delay counts, and
    // of the wall clock, for what people are told.
    using Clock = std::function<long()>;

    // durable: the subscription to come keeps the changes of a gap; startedAt
    // (wall clock): since when the link counts as down before it is up.
    AlarmWatcher(StatusMap& map, AlarmScheduler& scheduler, BlindnessAnnouncer& blindness, StateKeeper& keeper,
                 MailOutlet& mail, DesktopOutlet& desktop, Clock now, Clock wallNow, bool durable, long startedAt);

    AlarmWatcher(const AlarmWatcher&) = delete;
    AlarmWatcher& operator=(const AlarmWatcher&) = delete;

    // Watches for blindness from now on; the link, once it is up (null until
    // then: down since the start). Safe from any thread.
    void watchLink(const AlarmLink* link);
    // Sets the link alone; null stops the watcher from reading it.
    void setLink(const AlarmLink* link) { watchedLink.store(link); }
    const AlarmLink* link() const { return watchedLink.load(); }
    // Where the acknowledgements chosen on the desktop go; null while there
    // is no link (they wait). Safe from any thread.
    void setAcknowledger(AlarmAcknowledger* acknowledger) { acknowledgements.store(acknowledger); }
    // In a redundant pair: looked at before each step of the mail channel.
    void setPair(PairWatch* watch) { pair = watch; }
    // Called at the end of each pass with what the watcher alone may read,
    // for the status of the running daemon; set it before the first pass.
    void setOnPass(std::function<void(StatusBoard::View&)> passed) { onPass = std::move(passed); }
    // True once the map follows the broker: until the subscription is up it
    // holds only what was restored, which the broker's kept changes have yet
    // to bring up to date, so nothing is notified from it.
    void setIntakeReady(bool ready) { intakeReady.store(ready); }
    bool isIntakeReady() const { return intakeReady.load(); }

    // One pass; the clock is read once the map is held, so that the pass
    // counts from the moment it holds the map.
    void pass();

    // At the stop, before the subscription is closed: a blindness that has
    // become due still goes out within the grace period.
    void lastLook();
    // At the stop, once the channels have ended or their time is up: takes in
    // what they did and saves the state for the last time.
    void lastSave(bool desktopEnded);

private:
    bool checkBlindness(long at, long wallAt);
    void post(long at, long wallAt, std::size_t alarms, std::uint64_t alarmChanges);
    // The subscription whose messages are acknowledged once saved; null
    // while there is none or it acknowledges by itself.
    const AlarmLink* savingLink() const;

    StatusMap& map;
    AlarmScheduler& scheduler;
    BlindnessAnnouncer& blindness;
    StateKeeper& keeper;
    MailOutlet& mail;
    DesktopOutlet& desktop;
    const Clock now;
    const Clock wallNow;
    const bool durable;
    const long startedAt;
    // Blindness: the subscription watched (null until it is up), and whether
    // there is one to watch at all (under the lock).
    std::atomic<const AlarmLink*> watchedLink{nullptr};
    bool watchingLink = false;
    std::atomic<bool> intakeReady{true};
    std::atomic<AlarmAcknowledger*> acknowledgements{nullptr};
    PairWatch* pair = nullptr;
    std::function<void(StatusBoard::View&)> onPass;
};

} // namespace Pharolux

#endif
