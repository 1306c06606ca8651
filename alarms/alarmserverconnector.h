#ifndef PHAROLUX_ALARMSERVERCONNECTOR_H
#define PHAROLUX_ALARMSERVERCONNECTOR_H

#include "alarmintake.h"
#include "alarmsettings.h"
#include "alarmstatusentry.h"
#include "cmsclient.h"
#include "flashlightreconciler.h"
#include "pairlink.h"
#include "passthreads.h"
#include "statelock.h"
#include "statusboard.h"
#include "statusmap.h"
#include "tellinghistory.h"
#include "tellingjournal.h"
#include "testalert.h"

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

class AlarmScheduler;
class AlarmWatcher;
class BlindnessAnnouncer;
class DesktopChannel;
class EMailSender;
class FlashLight;
class MailChannel;
class PairWatch;
class StateKeeper;

// Holds the PVs that are in an unacknowledged alarm and the start of the
// current alarm episode, and decides when people are alerted about them. It
// builds and owns the parts that do so (the status map, the scheduler of
// notifications, the blindness announcer, the keeper of the saved state, the
// watcher's pass, the flash-light reconciler, the channels, the threads and
// the subscription) and stops them in order.
class AlarmServerConnector : public AlarmIntake
{
public:
    // What a connector brings up besides its status map. Everything is what
    // the daemon runs; StatusMapOnly leaves out the broker subscription, the
    // watcher and flash-light threads and the notification library, for tests
    // and hosts that feed and drive the map themselves.
    enum class Parts { Everything, StatusMapOnly };

    // The state of the flash-light relay as far as the daemon knows it: what it
    // last commanded with success, or Unknown before that and after a failure.
    using RelayState = FlashLightReconciler::RelayState;

    // With the settings the settings store holds now.
    AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts = Parts::Everything);
    AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts, const AlarmSettings& settings);
    ~AlarmServerConnector() override;

    AlarmServerConnector(const AlarmServerConnector&) = delete;
    AlarmServerConnector& operator=(const AlarmServerConnector&) = delete;

    // Called for every alarm-state message, on the broker's delivery thread.
    void notifyStatusChange(AlarmStatusEntry entry) override;

    // True when the severity means there is nothing to report: "OK" or acknowledged.
    bool checkSeverityString(const std::string& severity) override;

    // Safe to call without the mutex: the count is kept in an atomic beside the map.
    std::size_t getNumberOfAlarms() const { return statusMap.count(); }

    // The trigger time (seconds since the epoch) of the alarm that began the
    // current episode; LONG_MIN while no episode is running. Safe without the mutex.
    long getFirstAlarmTime() const { return statusMap.firstAlarmTime(); }

    // A copy of the status map, taken under the mutex.
    std::map<std::string, AlarmStatusEntry> getStatusMapCopy();

    // One pass of the watcher: starts the notifications that are due and
    // keeps the e-mail and desktop channels going.
    void checkStatusMap();

    // One step of the flash-light thread: brings the relay to the state the
    // alarms ask for.
    void operateFlashLightStep();
    // The state the light should be in.
    bool isFlashLightOn() const { return flashLight.isOn(); }
    // Read by the flash-light thread only; for tests that drive the steps themselves.
    RelayState getRelayState() const { return flashLight.state(); }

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

    // What the channels told lately, newest last; every record also goes to
    // the journal (or standard output).
    const TellingHistory& tellings() const { return history; }

    // How the daemon was at the watcher's last pass, the light as it was
    // then; from any thread.
    StatusBoard::View status() const { return board.latest(); }
    // What changed since the last call (what stands, who was told, a
    // channel's work, the link, the blindness, the pair, the light), as the
    // watcher's passes found it; for the one who passes the news on.
    StatusBoard::Difference takeStatusChanges() { return board.takeChanges(); }
    // A standing alarm as people are shown it.
    struct StandingAlarm
    {
        AlarmStatusEntry entry;
        bool mailed;
        bool shown;
    };
    // The standing alarms, at most limit of them, the most pressing first;
    // from any thread (it holds the intake back for a walk over the map).
    std::vector<StandingAlarm> standingAlarms(std::size_t limit);
    // In a redundant pair: this instance's name, its role and partners; empty without a pair.
    std::optional<PairLink::View> pairView() const;
    const std::string& instanceName() const { return instance; }

    // A test alert through the channels given (all when none are); done is
    // called once with each channel's outcome, on a thread of the test's.
    // False while a test runs.
    bool sendTest(std::vector<TestAlert::Channel> channels, TestAlert::Done done);

    // Sends the alarm server the acknowledgement of these PVs (as the map
    // names them), chosen by a person in a host's own list of what stands;
    // they leave the map once the server answers with the acknowledged
    // state. False, with the reason in why, when acknowledging is off
    // (AcknowledgeFromNotification) or no link is up to send it over. Not
    // while shutdown() runs.
    bool acknowledge(std::vector<std::string> pvs, std::string* why = nullptr);
    // Stops the alarm clip for the episode under way, acknowledging nothing;
    // the next episode sounds again. From any thread.
    void silenceClip();
    // Another program shows this desktop's notifications (a daemon in the
    // same session): this connector shows none of its own meanwhile. From
    // any thread.
    void setDesktopShownElsewhere(bool elsewhere);

    // True while the watcher, the flash-light thread and the broker's reader
    // have each gone round their loops within the limit; a thread that hangs
    // makes it false. Threads this connector does not run count as fine.
    bool threadsMakingProgress(std::chrono::steady_clock::duration limit) const;

private:
    struct ForMode
    {
    };
    // With the settings as the mode takes them.
    AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts, const AlarmSettings& settings, ForMode);
    static AlarmSettings forMode(const AlarmSettings& settings, bool desktopMode);

    long now() const;
    long wallNow() const;
    bool flashLightInUse() const;
    // The flash-light thread's step.
    void operateFlashLight();

    const bool runsThreads;
    std::function<long()> clock;
    // Before the channels, which write to them until they are gone.
    TellingJournal journal;
    TellingHistory history{&journal};
    StatusMap statusMap;
    // The slow work of the e-mail and the desktop notification, each on a
    // worker thread of its own; driven by the watcher. The sender is there
    // only where mail may go (not in desktop mode).
    std::unique_ptr<EMailSender> mailSender;
    std::unique_ptr<MailChannel> mailChannel;
    std::unique_ptr<DesktopChannel> desktopChannel;
    std::unique_ptr<AlarmScheduler> scheduler;
    std::unique_ptr<BlindnessAnnouncer> blindness;
    std::unique_ptr<StateKeeper> keeper;
    std::unique_ptr<AlarmWatcher> watcher;
    // Only in a redundant pair.
    std::unique_ptr<PairWatch> pair;
    // The relay's driver, on the device node of the settings.
    std::unique_ptr<FlashLight> relay;
    FlashLightReconciler flashLight;
    StatusBoard board;
    const std::string instance;
    // After the channels and the light, whose parts it uses.
    std::unique_ptr<TestAlert> testAlert;
    // Keeps a second daemon off the saved state, for the life of the connector.
    std::unique_ptr<StateLock> stateLock;
    // After the map and the parts that read it: built after them and gone
    // before them, since it delivers into the map the whole time in between.
    std::optional<CMSClient> cmsClient;
    PassThreads threads;
    bool notificationsInitialised = false;
    bool stopped = false;
    bool leftBehind = false;
};

} // namespace Pharolux

#endif
