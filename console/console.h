#ifndef PHAROLUX_CONSOLE_H
#define PHAROLUX_CONSOLE_H

#include "alarmsettings.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string>

namespace Pharolux {

class AlarmListModel;
class AlarmListWindow;
class ConfigScreen;
class ConnectorHost;
class ConsoleBusName;
class ConsoleTray;
class DaemonWatch;

// The operator's console: the alarm tracking in desktop mode on the shared
// settings file (ConnectorHost), the daemon of the session seen through its
// D-Bus face (DaemonWatch), the list window and the tray item, wired
// together. It decides what each shows, leaves the desktop notifications to
// a daemon of the session that shows them, and stops in order.
class Console : public QObject
{
    Q_OBJECT

public:
    // beedoAlarm: the clip installed (AlarmClip) is played.
    explicit Console(bool beedoAlarm, QObject* parent = nullptr);
    ~Console() override;

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Subscribes (off the GUI thread), watches the daemon, shows the tray
    // item and, if asked, the window.
    void start(bool showWindow);
    // The orderly stop, once the event loop has ended and before the
    // application object goes: the connector's shutdown(). False when a
    // notification was left stuck in a server call (see ConnectorHost::stop).
    bool stop();

    // Where a second console of the same user on the same settings finds the
    // first: a lock beside the console's state.
    static std::string instanceLockPath(const std::string& settingsFile);

    ConnectorHost& host() const { return *connectorHost; }
    DaemonWatch& daemon() const { return *daemonWatch; }
    AlarmListModel& model() const { return *alarms; }
    AlarmListWindow& window() const { return *list; }
    ConsoleTray& tray() const { return *trayItem; }
    // The settings dialog once it has been opened; null before.
    ConfigScreen* settingsDialog() const { return dialog; }

public Q_SLOTS:
    void showWindow();
    void toggleWindow();
    void openSettings();
    void silence();
    void acknowledge(const QStringList& pvs);

Q_SIGNALS:
    // Quit from the menu: the host ends the event loop.
    void quitRequested();

private:
    void stateChanged();
    void alarmsChanged();
    void daemonChanged();
    void settingsSaved();

    const bool beedoAlarm;
    AlarmSettings settings;
    AlarmListModel* alarms;
    AlarmListWindow* list;
    ConnectorHost* connectorHost;
    DaemonWatch* daemonWatch;
    ConsoleTray* trayItem;
    ConsoleBusName* busName;
    // Hidden, not deleted, when closed.
    ConfigScreen* dialog = nullptr;
    // The words with times in them (how long the broker has been waited
    // for) are brought up to date every second.
    QTimer clock;
};

} // namespace Pharolux

#endif
