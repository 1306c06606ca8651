#ifndef PHAROLUX_CONNECTORHOST_H
#define PHAROLUX_CONNECTORHOST_H

#include "alarmserverconnector.h"
#include "alarmsettings.h"
#include "consolestate.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Pharolux {

// Runs the alarm tracking in desktop mode for the console without ever
// holding up the user interface: the connector, whose construction waits for
// a failover broker and may throw, is built on a thread of its own while the
// state says "connecting"; one that failed is tried again after a pause, and
// one whose broker was lost for good is stopped and built anew after the same
// pause, the way the daemon's service manager starts the daemon again. What
// the connector says is polled from the GUI thread; everything here but that
// thread of its own belongs to the GUI thread.
class ConnectorHost : public QObject
{
    Q_OBJECT

public:
    // Read on the GUI thread before each attempt.
    using SettingsSource = std::function<AlarmSettings()>;

    // How long a failed or lost subscription waits before the next attempt.
    static constexpr int retryPauseSeconds = 30;
    // At most this many standing alarms are listed (the most pressing first).
    static constexpr std::size_t listLimit = 5000;

    // beedoAlarm: the connector plays the installed alarm clip.
    ConnectorHost(bool beedoAlarm, SettingsSource settings, QObject* parent = nullptr);
    ~ConnectorHost() override;

    ConnectorHost(const ConnectorHost&) = delete;
    ConnectorHost& operator=(const ConnectorHost&) = delete;

    // Starts the first attempt.
    void start();
    // The orderly stop: ends a wait for the broker, the thread of its own and
    // the connector (its shutdown()). False when a notification was left
    // stuck in a server call: the process must then leave without its static
    // teardown. Called again, it says that again.
    bool stop();

    const ConsoleState& state() const { return current; }
    // The standing alarms at the watcher's last pass, the most pressing first.
    const std::vector<AlarmServerConnector::StandingAlarm>& alarms() const { return standing; }
    // The alarms beyond listLimit that are not listed.
    std::size_t unlisted() const;

    // The running connector, or null; GUI thread only, never kept.
    AlarmServerConnector* connector() const { return running.get(); }
    // Passed to every connector built (see AlarmServerConnector).
    void setDesktopShownElsewhere(bool elsewhere);
    bool desktopShownElsewhere() const { return elsewhere; }
    // Stops the clip for the episode under way.
    void silenceClip();

Q_SIGNALS:
    // The phase, the link, the blindness, the clip or the count changed.
    void stateChanged();
    // What stands, or who was told of it, changed.
    void alarmsChanged();

private:
    // What the builder leaves for the GUI thread.
    struct Outcome
    {
        std::unique_ptr<AlarmServerConnector> connector;
        std::string failure;
    };

    void attempt();
    // On the builder thread: stops the retired connector, if any, then
    // builds one with the values, if any.
    void startBuilder(std::shared_ptr<AlarmServerConnector> retired, std::optional<AlarmSettings> values);
    void takeOutcome();
    void poll();
    void enter(ConsoleState::Phase phase, const std::string& reason = std::string());
    void retire();
    void joinBuilder();

    const bool beedoAlarm;
    SettingsSource settings;
    ConsoleState current;
    std::vector<AlarmServerConnector::StandingAlarm> standing;
    std::unique_ptr<AlarmServerConnector> running;
    bool elsewhere = false;
    bool stopped = false;
    bool leftBehind = false;
    QTimer pollTimer;
    QTimer retryTimer;

    // The builder thread: it stops a retired connector, then builds a new
    // one, and leaves the outcome here.
    std::thread builder;
    std::atomic<bool> builderDone{true};
    std::mutex outcomeMutex;
    std::optional<Outcome> outcome;
};

} // namespace Pharolux

#endif
