// The console's window and tray item in-process, under Xvfb on a private
// session bus with the tests' own status notifier watcher and a notification
// server, subscribed to the shared broker where the Java publisher plays the
// alarm server: what the list shows and how it follows the alarms, sorting,
// acknowledging the PVs chosen through the alarm server (the Java stand-in
// that answers an ACK), the daemon of the session in the window; and the
// pictures of the window and the tray menu for people (build/artifacts).
#include "alarmclip.h"
#include "alarmconfiguration.h"
#include "alarmlistmodel.h"
#include "alarmlistwindow.h"
#include "beedo.h"
#include "childprocess.h"
#include "connectorhost.h"
#include "console.h"
#include "consoletray.h"
#include "daemonwatch.h"
#include "desktopsession.h"
#include "icontheme.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <KStatusNotifierItem>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;
using Pharolux::AlarmListModel;
using Pharolux::Console;
using Pharolux::ConsoleState;

namespace {

// Upper bound for each wait on the console. QTest::qWaitFor runs the event loop and returns as
// soon as its condition holds, so a passing test does not spend this minute; only a failing one
// does.
const int generousMs = 60000;

// The desktop of the whole program: one display, one bus, one watcher and
// one notification server for all its tests.
struct Desktop
{
    // Members are destroyed in reverse order, so the notification server and the watcher go before
    // the bus, then the display, and the directory that holds everyone's files goes last. The
    // display starts with the struct; the other three are pointers because main can create them
    // only once the directory's path and the bus address are known.
    TempDir dir;
    VirtualDisplay display;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<ChildProcess> watcher;
    std::unique_ptr<ChildProcess> notifications;
};
// Set by main before the tests run. The fixture's settingsFile initializer dereferences it, so no
// fixture may be built earlier.
Desktop* desktop = nullptr;

std::string alarm(const std::string& pv, const std::string& severity, const std::string& status = "HIHI_ALARM")
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=" + status;
}

// A label that was not found yields a readable text, so the comparison fails with a message
// instead of the test crashing on a null pointer.
std::string shown(const QLabel* label)
{
    return label ? label->text().toStdString() : std::string("(no such line)");
}

// Googletest builds a new fixture for each test, so each has its own topic and console while
// sharing the desktop and the path of the settings file. The order to keep is writeSettings,
// startConsole, then publish.
class ConsoleWindowTest : public ::testing::Test
{
protected:
    // Replaces the whole file and makes the configuration singleton read it again, so nothing of
    // an earlier test's settings remains. The extra text lands in the same [ActiveMQConnectivity]
    // section and needs a newline after each setting. The desktop delay of 3 s keeps the waits
    // short while leaving time to see a row before it is told of.
    void writeSettings(const std::string& extra = std::string())
    {
        TempDir::writeFile(settingsFile, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + SharedBroker::tcpUri()
                                             + ")\nActiveMQTopicName=" + topic + "\nDesktopNotificationTimeout=3\n"
                                             + extra);
        Pharolux::AlarmConfiguration::instance()->ReReadConfiguration();
    }

    // Returns once the subscription runs, since alarms published to a topic before that could miss
    // the console. The settings must have been written by then. On a timeout the host's own reason
    // is printed.
    void startConsole()
    {
        console = std::make_unique<Console>(true);
        console->start(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return console->host().state().running(); }, generousMs))
            << console->host().state().reason;
    }

    // An empty result means the publisher succeeded; otherwise its text appears in the failure.
    // Arrival in the console is asynchronous, so callers wait for the rows afterwards.
    void publish(const std::vector<std::string>& messages)
    {
        ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, messages), "");
    }

    // Reaches through the console, so it may be used only between startConsole and the console's
    // reset.
    AlarmListModel& model() { return console->model(); }
    // Waits for the number of rows only. Cells can still change when the count is already right,
    // so tests wait separately for a new severity or a new "told by" text.
    bool rowsAre(int count) { return QTest::qWaitFor([&] { return model().rowCount() == count; }, generousMs); }

    // The list as shown, top to bottom: each row's cells joined with " | ".
    std::vector<std::string> listed()
    {
        // Goes through the view's own model, so the rows come in the order the view is sorted by.
        // A row reads like "det:cryo | INVALID | HIHI_ALARM | (time) | not yet".
        QTreeView* view = console->window().list();
        std::vector<std::string> rows;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            std::string line;
            for (int column = 0; column < view->model()->columnCount(); ++column)
                line += (column ? " | " : "") + view->model()->index(row, column).data().toString().toStdString();
            rows.push_back(line);
        }
        return rows;
    }

    // Finds a label by its Qt object name, not its text; null if there is none, which shown()
    // turns into words.
    QLabel* line(const char* name) { return console->window().findChild<QLabel*>(QLatin1String(name)); }

    // Runs after a failed assertion too, and after a test that has already stopped and reset its
    // console, hence the check for null. The console must report an orderly stop before it is
    // destroyed.
    void TearDown() override
    {
        if (console) {
            EXPECT_TRUE(console->stop());
        }
        console.reset();
    }

    // Unique for each test, so alarms left or published by one test on the shared broker do not
    // turn up in another's list.
    const std::string topic = SharedBroker::uniqueName("CONSOLE_WINDOW");
    const std::string settingsFile = desktop->dir.file("pharolux.ini");
    std::unique_ptr<Console> console;
};

} // namespace

// Walks one console through a whole life of alarms: empty list, three alarms, the notification
// after the delay, sorting, changes and clears, and last the closed window. Each stage builds on
// the one before, so the order of the steps matters.
TEST_F(ConsoleWindowTest, TheListShowsWhatStandsFollowsChangesAndClearsAndSortsByAnyColumn)
{
    writeSettings();
    startConsole();
    EXPECT_TRUE(console->window().isVisible());
    EXPECT_EQ(shown(line("alarmsLine")), "No alarm stands.");
    EXPECT_NE(shown(line("linkLine")).find("Subscribed to the alarm topic " + topic), std::string::npos)
        << shown(line("linkLine"));
    EXPECT_EQ(shown(line("daemonLine")), "No pharolux-daemon runs on this session bus.");
    // The 3 s come from DesktopNotificationTimeout in writeSettings.
    EXPECT_NE(shown(line("dutiesLine")).find("This console shows a desktop notification once an alarm has stood for 3 s."),
              std::string::npos) << shown(line("dutiesLine"));
    EXPECT_FALSE(console->window().acknowledgeButton()->isVisible()) << "acknowledging is off";

    // Sent in the reverse of the expected order, so a list that merely kept the order of arrival
    // would fail the checks below.
    publish({alarm("det:hv:b", "MINOR"), alarm("det:hv:a", "MAJOR", "HIGH_ALARM"), alarm("det:cryo", "INVALID")});
    ASSERT_TRUE(rowsAre(3));
    // The most pressing first; the time as the daemon writes it.
    std::vector<std::string> rows = listed();
    ASSERT_EQ(rows.size(), 3u);
    // rfind(text, 0) == 0 asks whether the row begins with the text. Only the beginning is
    // compared because the time that follows differs from run to run.
    EXPECT_EQ(rows[0].rfind("det:cryo | INVALID | HIHI_ALARM | ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("det:hv:a | MAJOR | HIGH_ALARM | ", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("det:hv:b | MINOR | HIHI_ALARM | ", 0), 0u) << rows[2];
    EXPECT_NE(rows[0].find(" 20"), std::string::npos) << "a year in the time: " << rows[0];
    // The last cell is what follows the last " | ". This is read at once and not waited for,
    // because after the 3 s delay the cell names the channel that told of the alarm.
    EXPECT_EQ(rows[0].substr(rows[0].rfind(" | ") + 3), "not yet");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(line("alarmsLine")).rfind("3 alarms stand.", 0) == 0; }, generousMs));

    // After the desktop delay the console's own notification told of them.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Reads the list afresh at each poll, as the cell changes only when the notification has
        // gone out.
        rows = listed();
        return rows.size() == 3 && rows[2].find("desktop (console)") != std::string::npos;
    }, generousMs)) << rows[2];
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(line("alarmsLine")).find("The alarm clip sounds until no alarm is left.") != std::string::npos; },
                                generousMs)) << shown(line("alarmsLine"));
    EXPECT_TRUE(console->window().silenceButton()->isEnabled());

    // By name, either way.
    console->window().list()->sortByColumn(AlarmListModel::PV, Qt::AscendingOrder);
    // The PV name ends at the first space of the row, so "det:cryo | INVALID | ..." is cut to
    // "det:cryo".
    rows = listed();
    EXPECT_EQ(rows[0].substr(0, rows[0].find(' ')), "det:cryo");
    EXPECT_EQ(rows[2].substr(0, rows[2].find(' ')), "det:hv:b");
    console->window().list()->sortByColumn(AlarmListModel::PV, Qt::DescendingOrder);
    EXPECT_EQ(listed()[0].substr(0, listed()[0].find(' ')), "det:hv:b");

    // A new severity, an acknowledgement and a clear.
    publish({alarm("det:hv:b", "MAJOR"), alarm("det:hv:a", "MAJOR_ACK"), alarm("det:cryo", "OK")});
    // Of three rows one is left: MAJOR_ACK and OK both take a PV off the list, while det:hv:b
    // stays with its new severity.
    ASSERT_TRUE(rowsAre(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed()[0].rfind("det:hv:b | MAJOR | ", 0) == 0; }, generousMs))
        << listed()[0];
    publish({alarm("det:hv:b", "OK")});
    ASSERT_TRUE(rowsAre(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(line("alarmsLine")) == "No alarm stands."; }, generousMs));
    EXPECT_FALSE(console->window().silenceButton()->isEnabled());

    // Closing the window keeps the console in the tray.
    console->window().close();
    // Closing the last window would normally end a Qt application; main turns that off with
    // setQuitOnLastWindowClosed(false), so the tray item and the subscription go on.
    EXPECT_FALSE(console->window().isVisible());
    EXPECT_EQ(console->tray().item()->status(), KStatusNotifierItem::Active);
    EXPECT_TRUE(console->host().state().running());
    console->showWindow();
    EXPECT_TRUE(console->window().isVisible());
}

TEST_F(ConsoleWindowTest, WithAcknowledgingOnThePVsChosenAreAcknowledgedAtTheAlarmServerAndLeaveTheList)
{
    // Without this setting the acknowledge button stays hidden, as the first test checks.
    writeSettings("AcknowledgeFromNotification=true\n");
    std::unique_ptr<ChildProcess> server =
        JavaPeer::start("AcknowledgingServer", {SharedBroker::tcpUri(), topic + "_CLIENT", topic, "MAJOR"});
    ASSERT_TRUE(server->waitForOutput("ready\n", 60s)) << server->standardError();
    startConsole();
    QPushButton* acknowledge = console->window().acknowledgeButton();
    EXPECT_TRUE(acknowledge->isVisible());
    EXPECT_FALSE(acknowledge->isEnabled()) << "nothing chosen";

    publish({alarm("det:a", "MAJOR"), alarm("det:b", "MAJOR"), alarm("det:c", "MAJOR")});
    ASSERT_TRUE(rowsAre(3));
    QTreeView* view = console->window().list();
    view->sortByColumn(AlarmListModel::PV, Qt::AscendingOrder);
    QItemSelectionModel* selection = view->selectionModel();
    // Sorted by name the rows are det:a, det:b, det:c. Choosing 0 and 2 leaves a gap, so a
    // selection handled as one range from first to last would wrongly take in det:b.
    for (int row : {0, 2})
        selection->select(view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(console->window().selectedPVs(), (QStringList{QStringLiteral("det:a"), QStringLiteral("det:c")}));
    ASSERT_TRUE(acknowledge->isEnabled());
    QTest::mouseClick(acknowledge, Qt::LeftButton);

    EXPECT_TRUE(server->waitForOutput("NAME=epics://det:a", 30s)) << server->standardOutput();
    EXPECT_TRUE(server->waitForOutput("NAME=epics://det:c", 30s)) << server->standardOutput();
    EXPECT_NE(shown(line("messageLine")).find("Acknowledgement of 2 PVs sent to the alarm server (" + topic + "_CLIENT)"),
              std::string::npos) << shown(line("messageLine"));
    // The server's answer takes them off; det:b stands.
    ASSERT_TRUE(rowsAre(1));
    EXPECT_EQ(listed()[0].rfind("det:b | MAJOR", 0), 0u);
    // Looked at only after both answers have taken effect, over everything the server has printed.
    EXPECT_EQ(server->standardOutput().find("det:b"), std::string::npos) << "only the PVs chosen";
    server->kill();
}

// Runs the real daemon beside the console on the same bus, broker and settings. The daemon must be
// found before the alarms are published, so that it alone shows the notifications.
TEST_F(ConsoleWindowTest, TheWindowShowsTheDaemonOfTheSessionWhoseChannelsToldOfEachAlarm)
{
    SmtpServerProcess smtp(desktop->dir.file("mail"), SmtpServerProcess::Options());
    // E-mail is due after 3 s, but the flash light only after 120 s, so the "told by" cells are
    // expected to name just e-mail and desktop. The unique queue name keeps this daemon from
    // pairing with one of another run.
    writeSettings("EMailNotificationTimeout=3\nEMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
                  + std::to_string(smtp.port()) + "\nEMailNotificationFrom=pharolux@example.org\n"
                  "EMailNotificationTo=operators@example.org\nLaboratoryNotificationTimeout=120\n"
                  "PairQueueName=" + SharedBroker::uniqueName("WINDOW.LEADER") + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = settingsFile;
    // Kept apart from the "console-state" directory that main gives this process, so the two
    // programs do not share state files.
    options.setEnvironment["XDG_STATE_HOME"] = desktop->dir.file("state");
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = desktop->bus->address();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    ASSERT_TRUE(desktop->bus->waitForName("org.pharolux.Daemon", 60s)) << daemon.standardError();
    ASSERT_TRUE(daemon.waitForOutput("Leading the pair", 60s)) << daemon.standardOutput();

    startConsole();
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->daemon().status().running; }, generousMs));
    // Has to hold before any alarm is sent: until the console knows that the daemon shows the
    // notifications, it could show its own, and the count below would be off.
    EXPECT_TRUE(QTest::qWaitFor([&] { return console->host().desktopShownElsewhere(); }, generousMs));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return shown(line("daemonLine")).find("its link is up, 0 alarms stand, it leads the pair") != std::string::npos;
    }, generousMs)) << shown(line("daemonLine"));
    EXPECT_NE(shown(line("daemonLine")).rfind("pharolux-daemon 0.1.0 on this session (", 0), std::string::npos);
    const std::string duties = shown(line("dutiesLine"));
    EXPECT_NE(duties.find("The settings ask for e-mail after 3 s and the flash light after 120 s: that is the daemon's "
                          "work; this console neither mails nor switches the relay."), std::string::npos) << duties;
    EXPECT_NE(duties.find("The daemon of this session shows the desktop notifications; this console shows none of its "
                          "own"), std::string::npos) << duties;

    // The notification server serves all tests of the program and its output keeps growing, so
    // only the difference counts.
    const int notifiedBefore = countOccurrences(desktop->notifications->standardOutput(), "summary Detector Alarm ");
    publish({alarm("det:hv:trip", "MAJOR"), alarm("det:cryo:level", "MINOR", "LOW_ALARM"),
             alarm("det:gas:flow", "INVALID", "READ_ALARM")});
    ASSERT_TRUE(rowsAre(3));
    // The daemon mailed and showed them; the console showed none itself.
    std::vector<std::string> rows;
    // The size is checked first because std::all_of is true for an empty list.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        rows = listed();
        return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const std::string& row) {
                   return row.substr(row.rfind(" | ") + 3) == "e-mail (daemon), desktop (daemon)";
               });
    }, generousMs)) << (rows.empty() ? "" : rows[0]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(line("alarmsLine")).find("The alarm clip sounds until no alarm is left.") != std::string::npos; },
                                generousMs));
    // Three alarms make one notification, since they are told together. A second one would mean
    // that the console had shown its own as well.
    EXPECT_EQ(countOccurrences(desktop->notifications->standardOutput(), "summary Detector Alarm ") - notifiedBefore, 1)
        << desktop->notifications->standardOutput();

    // Pictures for people: the window as it is now, and the tray item's menu.
    QWidget& window = console->window();
    window.resize(820, 430);
    window.activateWindow();
    // Lets the event loop lay out and repaint the window at its new size before it is grabbed.
    QTest::qWait(500);
    QDir().mkpath(QStringLiteral(PHAROLUX_BINARY_DIR "/artifacts"));
    EXPECT_TRUE(window.grab().save(QStringLiteral(PHAROLUX_BINARY_DIR "/artifacts/pharolux-console.png")));
    QMenu* menu = console->tray().menu();
    menu->popup(QPoint(300, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(300);
    EXPECT_TRUE(menu->grab().save(QStringLiteral(PHAROLUX_BINARY_DIR "/artifacts/pharolux-console-menu.png")));
    menu->hide();

    publish({alarm("det:hv:trip", "OK"), alarm("det:cryo:level", "OK"), alarm("det:gas:flow", "OK")});
    ASSERT_TRUE(rowsAre(0));
    // Stops the console while the daemon still runs, then ends the daemon and expects an orderly
    // exit. TearDown finds the console already reset and skips its own stop.
    ASSERT_TRUE(console->stop());
    console.reset();
    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.standardError();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing builds no fixture, so it needs neither display nor bus and works where neither could
    // be started.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Static, so that they outlive the alarm clip's instance at exit.
    static Desktop session;
    desktop = &session;
    // XDG_RUNTIME_DIR is meant to be accessible to its owner only, hence mode 0700.
    mkdir(session.dir.file("runtime").c_str(), 0700);
    session.bus = std::make_unique<PrivateSessionBus>(session.dir.path());
    // The environment must be complete before QApplication is constructed, because Qt picks its
    // display and platform from it then.
    setenv("DISPLAY", session.display.name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.bus->address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", session.dir.file("runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", session.dir.file("console-state").c_str(), 1);
    setenv("PHAROLUXCONFIG", session.dir.file("pharolux.ini").c_str(), 1);
    setenv("PHONON_GST_AUDIOSINK", "fake", 1);
    // Choices inherited from the caller's own desktop, such as an offscreen platform or a platform
    // theme, would change how the windows are shown.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("XDG_CURRENT_DESKTOP");
    ChildProcess::Options options;
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = session.bus->address();
    session.watcher = std::make_unique<ChildProcess>(
        std::vector<std::string>{PHAROLUX_TEST_BIN_DIR "/statusnotifierwatcher"}, options);
    session.notifications = std::make_unique<ChildProcess>(
        std::vector<std::string>{PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, options);
    // Both must be ready before a console starts, as its tray item registers with the watcher and
    // its notifications go to the server.
    if (!session.watcher->waitForOutput("ready\n", 30s) || !session.notifications->waitForOutput("ready\n", 30s)) {
        std::cerr << "the watcher or the notification server did not start" << std::endl;
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pharolux-console"));
    QApplication::setQuitOnLastWindowClosed(false);
    Pharolux::ensureIconTheme();
    Pharolux::AlarmClip::install(Pharolux::Beedo::instance());
    const int status = RUN_ALL_TESTS();
    // Takes the clip out while the application object still exists; that object is destroyed when
    // main returns.
    Pharolux::AlarmClip::install(nullptr);
    return status;
}
