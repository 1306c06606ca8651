#ifndef PHAROLUX_DESKTOPCHANNEL_H
#define PHAROLUX_DESKTOPCHANNEL_H

#include "alarmstatusentry.h"
#include "desktopnotification.h"
#include "desktopoutlet.h"
#include "notificationworker.h"
#include "telling.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

class TellingLog;

// Shows desktop notifications on a worker thread of its own, one at a time,
// so that a notification server that hangs (a bus call waits 25 s) holds up
// neither the watcher nor the stop. It tells the watcher how each show of
// alarms went; the watcher decides what to show again. A failure is reported
// on standard error when a streak of failures begins, and once more when a
// notification gets through again.
//
// Notices (texts about the daemon itself, such as its blindness) wait here
// until shown, each in a notification of its own, and are shown again every
// pass until one gets through; notices and alarms take turns while both wait.
class DesktopChannel : public DesktopOutlet
{
public:
    // Shows one notification; false with the reason when it could not.
    using Show = std::function<bool(const std::vector<AlarmStatusEntry>&, std::string* failure)>;
    using ShowNotice = std::function<bool(const DesktopNotification::Notice&, std::string* failure)>;

    // The PVs of each notification whose "Acknowledge" was chosen since the last call.
    using TakeAcknowledged = std::function<std::vector<std::vector<std::string>>()>;

    // Shows through DesktopNotification unless a test gives other ways.
    explicit DesktopChannel(Show show = Show(), ShowNotice showNotice = ShowNotice(), Show showReminder = Show(),
                            TakeAcknowledged acknowledged = TakeAcknowledged());
    ~DesktopChannel();

    DesktopChannel(const DesktopChannel&) = delete;
    DesktopChannel& operator=(const DesktopChannel&) = delete;

    // Starts showing the entries; false unless idle().
    bool start(std::vector<AlarmStatusEntry> entries) override;
    // The same as a reminder of entries still in alarm.
    bool startReminder(std::vector<AlarmStatusEntry> entries) override;
    // No show has been started whose outcome has not been taken yet.
    bool idle() const override { return !started; }

    // Once the show of alarms (or of a reminder) started last has ended: whether it was shown.
    // Empty while it runs, when its outcome was already taken, and after a
    // notice (whose outcome the channel takes in itself).
    std::optional<bool> takeOutcome() override;

    // A notice to show. One on the same matter (a non-empty topic) that has
    // not been shown yet is replaced: only the latest word on a matter is shown.
    void addNotice(const std::string& topic, DesktopNotification::Notice notice) override;
    // Starts showing the oldest notice; false unless idle() and one waits.
    bool startNotice() override;
    // A notice waits, and the show before was not one: it goes before alarms.
    bool noticeTurn() const override { return !notices.empty() && !lastWasNotice; }
    std::size_t noticesWaiting() const { return notices.size(); }
    StatusBoard::Channel state() const override;

    // Every notice not shown yet, the one under way included, oldest first.
    std::vector<KeptNotice> keptNotices() const override;
    // Notices kept by an earlier run, to be shown before those added since;
    // a newer word on the same matter replaces a kept one.
    void restoreNotices(std::vector<KeptNotice> kept) override;
    // Changes whenever the notices waiting change.
    std::uint64_t noticeChanges() const override { return noticeChangeCount; }

    // Called on the worker's thread each time a show has ended and was
    // shown (one that failed is tried again at the next pass); set it before
    // the first show.
    void setOnShowEnded(std::function<void()> ended);
    bool waitIdle(NotificationWorker::Clock::time_point deadline) const;
    // Writes down each notification shown, and the first that could not be
    // of a streak of failures; set it before the first show.
    void setLog(TellingLog* newLog) { log = newLog; }
    // Alarm notifications and reminders offer "Acknowledge" from now on.
    void setOfferAcknowledge(bool offer) { offering->store(offer); }
    std::vector<std::vector<std::string>> takeAcknowledged() override;
    // Waits for a show under way until the deadline; true when the worker has
    // ended. Notices not shown by then are reported.
    bool stop(NotificationWorker::Clock::time_point deadline);

private:
    struct Result;
    struct WaitingNotice
    {
        std::string topic;
        DesktopNotification::Notice notice;
    };

    void report(const Result& outcome);
    bool startShow(const Show& body, std::vector<AlarmStatusEntry> entries);
    void tell(const Result& outcome);

    // Read by the shows on the worker.
    std::shared_ptr<std::atomic<bool>> offering = std::make_shared<std::atomic<bool>>(false);
    Show show;
    Show showReminder;
    ShowNotice showNotice;
    TakeAcknowledged acknowledged;
    std::shared_ptr<Result> result;
    // Whether the show that ended last was shown; written on the worker.
    std::shared_ptr<std::atomic<bool>> lastShown = std::make_shared<std::atomic<bool>>(true);
    std::deque<WaitingNotice> notices; // the front one is under way while showingNotice
    bool started = false;
    bool showingNotice = false;
    bool lastWasNotice = false;
    bool failing = false;
    std::uint64_t noticeChangeCount = 0;
    // What the show under way tells of, for the log.
    TellingLog* log = nullptr;
    Telling showing;
    unsigned int failuresInARow = 0;
    NotificationWorker worker;
};

} // namespace Pharolux

#endif
