/*
 * Turns what the connector host and the daemon watch report into what the window and the tray item
 * show, and passes the operator's requests back to the host. The change handlers take no data:
 * each reads the present state afresh, so start() and the clock can call them directly too. The
 * settings kept here are read once, at construction, while the host reads the configuration again
 * before each attempt.
 */
#include "console.h"

#include "alarmlistmodel.h"
#include "alarmlistwindow.h"
#include "configscreen.h"
#include "connectorhost.h"
#include "consolebusname.h"
#include "consoletray.h"
#include "daemonwatch.h"
#include "sessionwords.h"
#include "statewords.h"
#include "statusmapstore.h"
#include "traylook.h"

#include <KConfigDialog>

#include <QTreeView>

#include <ctime>
#include <iostream>

namespace Pharolux {

namespace {

long wallNow()
{
    return static_cast<long>(std::time(nullptr));
}

QString text(const std::string& words)
{
    return QString::fromStdString(words);
}

} // namespace

std::string Console::instanceLockPath(const std::string& settingsFile)
{
    std::string path = StatusMapStore::desktopModePath(settingsFile);
    // Swaps the last six characters, taken to be ".state", for the new ending: "/a/b.state"
    // becomes "/a/b.lock". A shorter path would wrap the position round and make replace() throw.
    path.replace(path.size() - std::string(".state").size(), std::string::npos, ".lock");
    return path;
}

// The window has no parent, so the destructor deletes it. Members are initialised in the order
// declared, which matters here: the window needs the model, and the tray item needs the window.
Console::Console(bool beedoAlarm, QObject* parent)
    : QObject(parent)
    , beedoAlarm(beedoAlarm)
    , settings(AlarmSettings::fromConfiguration())
    , alarms(new AlarmListModel(this))
    , list(new AlarmListWindow(alarms))
    , connectorHost(new ConnectorHost(beedoAlarm, [] { return AlarmSettings::fromConfiguration(); }, this))
    , daemonWatch(new DaemonWatch(this))
    , trayItem(new ConsoleTray(list, this))
    , busName(new ConsoleBusName(this))
{
    list->setWindowIcon(ConsoleTray::icon(TrayLook::Icon::Quiet));
    connect(connectorHost, &ConnectorHost::stateChanged, this, &Console::stateChanged);
    connect(connectorHost, &ConnectorHost::alarmsChanged, this, &Console::alarmsChanged);
    connect(daemonWatch, &DaemonWatch::changed, this, &Console::daemonChanged);
    connect(list, &AlarmListWindow::acknowledgeRequested, this, &Console::acknowledge);
    connect(list, &AlarmListWindow::silenceRequested, this, &Console::silence);
    connect(list, &AlarmListWindow::settingsRequested, this, &Console::openSettings);
    connect(trayItem, &ConsoleTray::showListRequested, this, &Console::showWindow);
    connect(trayItem, &ConsoleTray::silenceRequested, this, &Console::silence);
    connect(trayItem, &ConsoleTray::settingsRequested, this, &Console::openSettings);
    connect(trayItem, &ConsoleTray::quitRequested, this, &Console::quitRequested);
    connect(busName, &ConsoleBusName::showRequested, this, &Console::showWindow);
    clock.setInterval(1000);
    connect(&clock, &QTimer::timeout, this, [this] {
        // The host emits nothing while a connector is being built, so without this tick the
        // waiting time in the words would stand still.
        if (connectorHost->state().phase == ConsoleState::Phase::Connecting)
            stateChanged();
    });
}

Console::~Console()
{
    // Comes before the deletions: it ends the host's timers and builder thread, so no host signal
    // reaches a deleted window. After an earlier stop() it does no more work.
    stop();
    delete dialog;
    // The tray item refers to the window; it goes first.
    delete trayItem;
    delete list;
}

void Console::start(bool show)
{
    std::cout << "Pharolux console on the settings " << settings.configFileLocation << ": alarm topic "
              << settings.topic << " at " << settings.brokerURI << "; desktop notification after "
              << settings.desktopDelay << " s" << (beedoAlarm ? ", with the alarm clip" : ", without the alarm clip")
              << "." << std::endl;
    if (settings.emailDelay != 0 || settings.laboratoryDelay != 0)
        std::cout << "E-mail and the flash light are the daemon's: this console neither mails nor switches the "
                     "relay."
                  << std::endl;
    busName->registerOnBus();
    // Both come before the host starts, so that the window and the tray item have words at once
    // and the first builder thread gets what is known of the daemon.
    stateChanged();
    daemonChanged();
    connectorHost->start();
    daemonWatch->start();
    clock.start();
    if (show)
        showWindow();
}

bool Console::stop()
{
    clock.stop();
    return connectorHost->stop();
}

void Console::stateChanged()
{
    const ConsoleState& state = connectorHost->state();
    const long now = wallNow();
    const TrayLook look = TrayLook::of(state, now, settings.desktopDelay);
    trayItem->show(look);
    const std::string clip = StateWords::clip(state, settings.desktopDelay);
    list->showState(text(StateWords::alarms(state) + (clip.empty() ? "" : " " + clip)),
                    text(StateWords::link(state, now)));
    list->setWindowIcon(ConsoleTray::icon(look.icon));
    // alarmDue() is false outside the Running phase, which switches both silence controls off.
    // With the clip in use and 2 alarms past the delay they are on, until the view says silenced.
    const bool sounding = state.clipInUse && state.alarmDue() && !state.view.clipSilenced;
    list->setSilenceEnabled(sounding);
    trayItem->setSilenceEnabled(sounding);
    list->setAcknowledging(settings.acknowledgeFromNotification, state.running() && state.view.linkUp);
    list->showUnlisted(connectorHost->unlisted());
}

void Console::alarmsChanged()
{
    alarms->setAlarms(connectorHost->alarms());
    // The count in the host's view less the alarms it kept: 5200 standing with a limit of 5000
    // gives 200.
    list->showUnlisted(connectorHost->unlisted());
}

void Console::daemonChanged()
{
    const DaemonWatch::Status& status = daemonWatch->status();
    // One notification per alarm on this desktop: the daemon's, where it shows them.
    const bool elsewhere = status.running && status.desktopInUse;
    // The host hands the value on to connectors built later as well. Other changes of the daemon's
    // status leave it alone and log nothing.
    if (elsewhere != connectorHost->desktopShownElsewhere()) {
        std::cout << (elsewhere ? "The daemon of this session shows the desktop notifications; the console shows "
                                  "none of its own meanwhile."
                                : "The console shows the desktop notifications itself.")
                  << std::endl;
        connectorHost->setDesktopShownElsewhere(elsewhere);
    }
    alarms->setDaemonTold(status.told, status.running);
    list->showDaemon(SessionWords::daemon(status), SessionWords::duties(settings, status, elsewhere));
}

void Console::showWindow()
{
    list->show();
    list->raise();
    list->activateWindow();
}

void Console::toggleWindow()
{
    if (list->isVisible())
        list->hide();
    else
        showWindow();
}

void Console::openSettings()
{
    // Made at the first opening and kept. Connecting at each opening instead would run
    // settingsSaved() several times for one save.
    if (!dialog) {
        dialog = new ConfigScreen;
        connect(dialog, &KConfigDialog::settingsChanged, this, &Console::settingsSaved);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Console::settingsSaved()
{
    list->showMessage(QStringLiteral("Settings saved. The console takes the broker, the topic, the delays, "
                                     "acknowledging and the clip at its next start; a daemon at its own."));
}

void Console::silence()
{
    connectorHost->silenceClip();
    std::cout << "The alarm clip is silenced until no alarm is left." << std::endl;
    stateChanged();
}

void Console::acknowledge(const QStringList& pvs)
{
    AlarmServerConnector* connector = connectorHost->connector();
    std::vector<std::string> names;
    for (const QString& pv : pvs)
        names.push_back(pv.toStdString());
    // Stays the reason when there is no connector (connecting, failed or lost), because
    // acknowledge() is not called then.
    std::string why = "not subscribed to the alarm topic";
    if (!connector || !connector->acknowledge(names, &why)) {
        list->showMessage(QStringLiteral("Not acknowledged: %1.").arg(text(why)));
        return;
    }
    // Both values go into one arg() call, which replaces in a single pass: in chained calls a PV
    // named "A%2" would have its own "%2" replaced. One PV is named, three read "3 PVs".
    list->showMessage(QStringLiteral("Acknowledgement of %1 sent to the alarm server (%2); each leaves the list "
                                     "once the server answers.")
                          .arg(pvs.size() == 1 ? pvs.first() : QStringLiteral("%1 PVs").arg(pvs.size()),
                               text(settings.clientTopic())));
    // Reached only once the request is sent; after a refusal the rows stay chosen for another try.
    list->list()->clearSelection();
}

} // namespace Pharolux
