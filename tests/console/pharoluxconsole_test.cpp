// pharolux-console as the operator runs it, under Xvfb on a private session
// bus with a notification server and a status notifier watcher of the
// tests' own, subscribed to the shared broker, where the Java publisher plays
// the alarm server: the tray item's tool tip and status as a panel reads
// them, its menu as a panel offers it (com.canonical.dbusmenu), the alarm
// clip's window on the X server; beside the real daemon on the same settings.
#include "brokerprocess.h"
#include "busclient.h"
#include "childprocess.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "ports.h"
#include "sharedbroker.h"
#include "tempdir.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// SetUp brings up the desktop side before any console exists. Each test then writes the settings,
// starts the console, finds its tray item through the watcher's output and follows it from
// outside, by polling.
class PharoluxConsoleTest : public ::testing::Test
{
protected:
    // The bus can use dir.path() here because dir is declared before it: members are built in the
    // order of their declaration.
    PharoluxConsoleTest()
        : bus(dir.path())
        , topic(SharedBroker::uniqueName("CONSOLE_ALARM"))
    {
        // The XDG base directory specification wants the runtime directory to be open to its owner
        // alone, hence the mode.
        mkdir(dir.file("runtime").c_str(), 0700);
    }

    // A failed assertion in here keeps the test's body from running, so the tests use watcher,
    // notifications and client without checking them.
    void SetUp() override
    {
        ChildProcess::Options options;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        // The options carry only the private bus's address. Waiting for "ready" matters: a console
        // started before the watcher owns its name would find a desktop without one, which is a
        // case with a test of its own.
        watcher = std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_TEST_BIN_DIR "/statusnotifierwatcher"},
                                                 options);
        ASSERT_TRUE(watcher->waitForOutput("ready\n", 30s)) << watcher->standardError();
        notifications = std::make_unique<ChildProcess>(
            std::vector<std::string>{PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, options);
        ASSERT_TRUE(notifications->waitForOutput("ready\n", 30s)) << notifications->standardError();
        client = std::make_unique<BusClient>(bus.address());
        ASSERT_TRUE(client->connected());
    }

    // Lines in extra land in the same section, after the delay, and each must bring its own
    // newline. An empty uri selects the shared broker, wrapped in failover. The 5 s delay set here
    // is what the expected tool tip and the sleeps in the tests are built on.
    void writeSettings(const std::string& extra = std::string(), const std::string& uri = std::string())
    {
        TempDir::writeFile(settings, "[ActiveMQConnectivity]\n"
                                     "ActiveMQURI=" + (uri.empty() ? "failover:(" + SharedBroker::tcpUri() + ")" : uri)
                               + "\nActiveMQTopicName=" + topic + "\nDesktopNotificationTimeout=5\n" + extra);
    }

    // The daemon is started from this too, so by default both programs share the bus, the display,
    // the settings file and the state directory. Every path lies in the temporary directory, away
    // from the home of whoever runs the tests.
    ChildProcess::Options environment() const
    {
        ChildProcess::Options options;
        options.setEnvironment["QT_QPA_PLATFORM"] = "xcb";
        options.setEnvironment["DISPLAY"] = display.name();
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        options.setEnvironment["XDG_RUNTIME_DIR"] = dir.file("runtime");
        options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        options.setEnvironment["HOME"] = dir.file("home");
        options.setEnvironment["PHAROLUXCONFIG"] = settings;
        // A fake sink lets the clip play through on a machine without sound hardware.
        options.setEnvironment["PHONON_GST_AUDIOSINK"] = "fake";
        // Qt picks its platform theme by these two, so leaving them set would let the surrounding
        // desktop change how the console behaves.
        options.unsetEnvironment = {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"};
        return options;
    }

    // Returns as soon as the process is started, not when it is ready: a test must wait for the
    // item, the bus name or some output before it goes on.
    std::unique_ptr<ChildProcess> startConsole(const std::vector<std::string>& arguments = {"--tray"})
    {
        std::vector<std::string> argv = {PHAROLUX_BIN_DIR "/pharolux-console"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv, environment());
    }

    // The item's bus name, once the nth item has registered with the watcher.
    std::string itemService(int nth = 1)
    {
        std::vector<std::string> registered;
        waitUntil([&] {
            // Each poll reads the watcher's whole output again. Without the clearing, one
            // registration seen by two polls would count as two and satisfy nth = 2.
            registered.clear();
            std::istringstream lines(watcher->standardOutput());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("registered ", 0) == 0)
                    registered.push_back(line.substr(std::string("registered ").size()));
            return static_cast<int>(registered.size()) >= nth;
        }, 60s);
        // nth counts from 1, so 2 gives registered[1]. After the timeout the answer is an empty
        // string, which the tests assert against.
        return static_cast<int>(registered.size()) >= nth ? registered[static_cast<std::size_t>(nth - 1)] : std::string();
    }

    // Waits until the item looks as wanted; the last look it had.
    ItemLook waitForLook(const std::string& service, const std::function<bool(const ItemLook&)>& wanted,
                         std::chrono::milliseconds timeout = 30s)
    {
        // A timeout is not reported: the caller gets the last look whether it was wanted or not,
        // and has to check it again. That lets a failing test print what the item really said.
        ItemLook look;
        waitUntil([&] {
            look = readItem(*client, service);
            // A look that could not be read is never offered to the predicate, so empty fields
            // cannot pass for a wanted state.
            return look.read && wanted(look);
        }, timeout);
        return look;
    }

    static std::function<bool(const ItemLook&)> titled(const std::string& title)
    {
        // The title is captured by value because the predicate outlives the call, and the argument
        // is often a temporary. The comparison is exact, so the count and the plural in the title
        // are tested with it.
        return [title](const ItemLook& look) { return look.toolTipTitle == title; };
    }

    // The geometries ("256x256+0+0") of the program's windows that are mapped.
    std::vector<std::string> shownWindows()
    {
        ChildProcess::Options options;
        options.setEnvironment["DISPLAY"] = display.name();
        // Two steps: xdotool finds the ids by class name, then xwininfo is asked about each one.
        // If nothing is found the output is empty, and so is the result.
        const ChildProcess::Outcome found = ChildProcess::run(
            {"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "pharolux-console"}, options, 20s);
        std::vector<std::string> shown;
        std::istringstream ids(found.out);
        for (std::string id; ids >> id;) {
            const ChildProcess::Outcome info = ChildProcess::run({"/usr/bin/xwininfo", "-id", id}, options, 20s);
            const std::map<std::string, std::string> lines = [&] {
                std::map<std::string, std::string> fields;
                std::istringstream text(info.out);
                for (std::string line; std::getline(text, line);) {
                    // "  -geometry 256x256+0+0" has no colon.
                    const std::size_t option = line.find("-geometry ");
                    if (option != std::string::npos) {
                        // In "  -geometry 256x256+0+0" the option is found at 2 and is 10
                        // characters long with its space, so the value starts at 12:
                        // "256x256+0+0".
                        fields["-geometry"] = line.substr(option + std::string("-geometry ").size());
                        continue;
                    }
                    // The first colon splits the line: "  Map State: IsViewable" becomes the key
                    // "Map State" with the value "IsViewable". Later colons stay in the value.
                    const std::size_t colon = line.find(':');
                    if (colon == std::string::npos)
                        continue;
                    std::string key = line.substr(0, colon);
                    // For a key of blanks alone find_first_not_of gives npos, and the erase then
                    // leaves an empty key; the value below is treated alike.
                    key.erase(0, key.find_first_not_of(' '));
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    fields[key] = value;
                }
                return fields;
            }();
            // IsViewable means that the window and all its ancestors are mapped. A window that
            // closed between the two commands yields no such fields and is left out.
            if (lines.count("Map State") && lines.at("Map State") == "IsViewable" && lines.count("-geometry"))
                shown.push_back(lines.at("-geometry"));
        }
        return shown;
    }

    // The clip is told from the console's other windows by its geometry alone, 256x256 in the top
    // left corner. If the clip's size or place changes, this string must change too, or the checks
    // that no clip is shown would pass without testing anything.
    bool clipShown()
    {
        for (const std::string& geometry : shownWindows())
            if (geometry == "256x256+0+0")
                return true;
        return false;
    }

    // Reads the menu afresh on each call, and the label must match with its mnemonic underscore,
    // as in "_Quit". When there is no such entry the result is -1 and *enabled keeps its old
    // value, so a caller has to look at the result before trusting the flag.
    int menuEntry(const std::string& service, const std::string& menuPath, const std::string& label,
                  bool* enabled = nullptr)
    {
        for (const MenuEntry& entry : readMenu(*client, service, menuPath))
            if (entry.label == label) {
                if (enabled)
                    *enabled = entry.enabled;
                return entry.id;
            }
        return -1;
    }

    // A failed assertion leaves only this helper, not the test that called it: the test is marked
    // as failed but runs on into its next wait.
    void publish(const std::string& pv, const std::string& severity)
    {
        ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm(pv, severity)}), "");
    }

    // Counts over everything the server has printed since SetUp, so it is the total ever shown,
    // not what is on the screen now. The text stops before the urgency and thus counts every
    // urgency.
    int notificationsShown() { return countOccurrences(notifications->standardOutput(), "summary Detector Alarm "); }

    // The order of these members matters. The directory comes first because the bus and the
    // settings path are built from it, and since destruction runs backwards, the client and the
    // two helpers go before the bus, the display and the directory they use.
    TempDir dir;
    VirtualDisplay display;
    PrivateSessionBus bus;
    // A name of its own for each test keeps alarms of other tests on the shared broker away from
    // this console.
    const std::string topic;
    const std::string settings = dir.file("pharolux.ini");
    std::unique_ptr<ChildProcess> watcher;
    std::unique_ptr<ChildProcess> notifications;
    std::unique_ptr<BusClient> client;
};

} // namespace

// Follows one alarm through its stages: the title changes at once, while the status, the clip and
// the notification wait for the 5 s delay. The acknowledgement then takes back the title, the
// status and the clip.
TEST_F(PharoluxConsoleTest, AnAlarmTurnsTheItemRedAfterTheDelaySoundsTheClipAndItsAcknowledgementEndsBoth)
{
    writeSettings();
    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    ItemLook look = waitForLook(service, titled("No alarm stands."));
    ASSERT_EQ(look.toolTipTitle, "No alarm stands.") << console->standardError();
    EXPECT_EQ(look.status, "Active");
    EXPECT_NE(look.toolTipText.find("Subscribed to the alarm topic " + topic), std::string::npos) << look.toolTipText;

    publish("det:hv", "MAJOR");
    look = waitForLook(service, titled("1 alarm stands."));
    ASSERT_EQ(look.toolTipTitle, "1 alarm stands.");
    // Not yet for the desktop delay of 5 s.
    EXPECT_EQ(look.status, "Active");
    EXPECT_NE(look.toolTipText.find("The alarm clip starts once an alarm has stood for 5 s."), std::string::npos) << look.toolTipText;
    // The checks since the title changed hold only inside the 5 s delay, so nothing slow may be
    // put between the publishing and this line.
    EXPECT_FALSE(clipShown());

    look = waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    EXPECT_EQ(look.status, "NeedsAttention");
    EXPECT_NE(look.toolTipText.find("The alarm clip sounds until no alarm is left."), std::string::npos) << look.toolTipText;
    EXPECT_TRUE(waitUntil([&] { return clipShown(); }, 30s)) << console->standardError();
    // No daemon runs here: the console's own notification.
    EXPECT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s));
    EXPECT_TRUE(notifications->waitForOutput("notify Alarm on this/these PV(s):|det:hv|", 10s));

    // An acknowledged severity ends the alarm for the console just as "OK" does in other tests,
    // though the PV has not returned to normal.
    publish("det:hv", "MAJOR_ACK");
    look = waitForLook(service, [](const ItemLook& now) {
        // Title and status are awaited together, so a look taken between the two changes does not
        // end the wait.
        return now.toolTipTitle == "No alarm stands." && now.status == "Active";
    });
    EXPECT_EQ(look.toolTipTitle, "No alarm stands.");
    EXPECT_EQ(look.status, "Active");
    EXPECT_TRUE(waitUntil([&] { return !clipShown(); }, 30s));
    // Still one: the acknowledgement raised no notification of its own.
    EXPECT_EQ(notificationsShown(), 1);

    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
    // The default action of SIGTERM would end the process without a word, so this line shows that
    // the console shut down by its own path.
    EXPECT_NE(console->standardOutput().find("The Pharolux console has stopped."), std::string::npos);
}

TEST_F(PharoluxConsoleTest, SilenceStopsTheClipForTheEpisodeOnlyAndAcknowledgesNothing)
{
    writeSettings();
    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    ItemLook look = waitForLook(service, titled("No alarm stands."));
    ASSERT_FALSE(look.menuPath.empty());
    // Starts as true so that the false expected below can only come from an entry that was read.
    bool enabled = true;
    ASSERT_NE(menuEntry(service, look.menuPath, "_Silence", &enabled), -1);
    EXPECT_FALSE(enabled) << "nothing to silence";

    publish("det:hv", "MAJOR");
    publish("det:lv", "MINOR");
    look = waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    ASSERT_TRUE(waitUntil([&] { return clipShown(); }, 30s)) << console->standardError();
    const int silence = menuEntry(service, look.menuPath, "_Silence", &enabled);
    ASSERT_NE(silence, -1);
    // The menu may follow the item's status with some lag, so the entry is polled until it can be
    // clicked. The test for -1 comes first because a missing entry would leave the flag as it was.
    EXPECT_TRUE(waitUntil([&] { return menuEntry(service, look.menuPath, "_Silence", &enabled) != -1 && enabled; }, 10s));
    ASSERT_TRUE(clickMenu(*client, service, look.menuPath, silence));

    EXPECT_TRUE(waitUntil([&] { return !clipShown(); }, 30s));
    look = waitForLook(service, [](const ItemLook& now) {
        return now.toolTipText.find("silenced") != std::string::npos;
    });
    EXPECT_EQ(look.toolTipTitle, "2 alarms stand.") << "silence acknowledges nothing";
    EXPECT_EQ(look.status, "NeedsAttention");
    EXPECT_NE(look.toolTipText.find("The alarm clip is silenced until no alarm is left."), std::string::npos);
    // The flag was true after the wait above, and a missing entry would leave it so; false
    // therefore means that the entry is there and disabled.
    menuEntry(service, look.menuPath, "_Silence", &enabled);
    EXPECT_FALSE(enabled);
    // A further alarm of the same episode does not bring it back.
    publish("det:cryo", "MAJOR");
    waitForLook(service, titled("3 alarms stand."));
    // Longer than the 5 s delay, so a clip started by the third alarm would be up by the time of
    // the check.
    std::this_thread::sleep_for(7s);
    EXPECT_FALSE(clipShown());

    // The episode ends; the next one sounds again.
    publish("det:hv", "OK");
    // The three alarms end in different ways, two by "OK" and one by acknowledgement; the episode
    // is over only when none of them stands.
    publish("det:lv", "MINOR_ACK");
    publish("det:cryo", "OK");
    // The end of the episode must be seen before the next alarm goes out, or that alarm could not
    // be told from a further one of the silenced episode.
    waitForLook(service, titled("No alarm stands."));
    publish("det:hv", "MAJOR");
    look = waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    EXPECT_TRUE(waitUntil([&] { return clipShown(); }, 30s)) << console->standardError();
    EXPECT_NE(look.toolTipText.find("The alarm clip sounds until no alarm is left."), std::string::npos) << look.toolTipText;

    // Quit from the menu while it sounds: the clip stops in order.
    const int quit = menuEntry(service, look.menuPath, "_Quit");
    ASSERT_NE(quit, -1);
    ASSERT_TRUE(clickMenu(*client, service, look.menuPath, quit));
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
    // The watcher prints this when the owner of the item leaves the bus, with the same service
    // string it printed at registration.
    EXPECT_TRUE(watcher->waitForOutput("unregistered " + service, 10s));
}

TEST_F(PharoluxConsoleTest, WhileTheBrokerDoesNotAnswerItSaysSoAndItsMenuAnswersAndQuits)
{
    // Nothing is expected to listen on the free port, so the failover transport keeps trying, with
    // at most 1000 ms between attempts, and the console stays unsubscribed for the whole test.
    writeSettings("", "failover:(tcp://127.0.0.1:" + std::to_string(freePort()) + ")?maxReconnectDelay=1000");
    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    ItemLook look = waitForLook(service, [](const ItemLook& now) {
        return now.toolTipText.find("Waiting for the broker") != std::string::npos;
    });
    // The title must not claim that no alarm stands: without a subscription the console cannot
    // know.
    EXPECT_EQ(look.toolTipTitle, "Alarms unknown: not subscribed to the alarm topic.") << look.toolTipText;
    EXPECT_EQ(look.status, "Active");
    // The user interface does not wait for the broker.
    const auto asked = std::chrono::steady_clock::now();
    const int quit = menuEntry(service, look.menuPath, "_Quit");
    // A console whose interface thread was stuck in connecting could not answer the menu request
    // in this time.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    ASSERT_NE(quit, -1);
    ASSERT_TRUE(clickMenu(*client, service, look.menuPath, quit));
    EXPECT_EQ(console->waitForExit(20s), 0) << console->standardError();
}

TEST_F(PharoluxConsoleTest, ASecondConsoleSaysThatOneRunsAndShowsTheFirstsWindow)
{
    writeSettings();
    std::unique_ptr<ChildProcess> first = startConsole();
    // The name must be owned before the next start, or the second console might be the one that
    // gets to run.
    ASSERT_TRUE(bus.waitForName("org.pharolux.Console", 60s)) << first->standardError();
    // A check that something does not happen: the wait uses its full 2 s and has to fail.
    EXPECT_FALSE(waitUntil([&] { return !shownWindows().empty(); }, 2s)) << "started in the tray alone";

    const ChildProcess::Outcome second =
        ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-console"}, environment(), 60s);
    // The status is the raw one from wait, and WEXITSTATUS means something only after a normal
    // exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1) << second.status;
    EXPECT_NE(second.err.find("Another Pharolux console (process " + std::to_string(first->pid()) + ") already runs"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("Its window is shown instead."), std::string::npos) << second.err;
    // The second process has already ended, so a window seen now belongs to the first.
    EXPECT_TRUE(waitUntil([&] { return !shownWindows().empty(); }, 10s));

    first->sendSignal(SIGTERM);
    EXPECT_EQ(first->waitForExit(30s), 0);
}

TEST_F(PharoluxConsoleTest, StartedWithTheSessionItRunsOnlyWhereTheSettingSaysSo)
{
    writeSettings();
    // With the setting absent the program has to end by itself, and with 0: staying out of the
    // session is not an error.
    ChildProcess::Outcome off = ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-console", "--autostart"},
                                                  environment(), 60s);
    EXPECT_TRUE(WIFEXITED(off.status) && WEXITSTATUS(off.status) == 0) << off.err;
    EXPECT_NE(off.out.find("does not start with the session: ConsoleAutostart is off"), std::string::npos) << off.out;

    writeSettings("ConsoleAutostart=true\n");
    std::unique_ptr<ChildProcess> console = startConsole({"--autostart"});
    // Asks for the first registration, which is right only because the run above ended without
    // registering an item.
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    EXPECT_EQ(waitForLook(service, titled("No alarm stands.")).toolTipTitle, "No alarm stands.");
    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0);
}

TEST_F(PharoluxConsoleTest, BesideTheDaemonOnTheSameSettingsEachAlarmIsShownOnceAndTheClipStillSounds)
{
    // The same file for both, a pair and mail among its settings.
    writeSettings("PairQueueName=" + SharedBroker::uniqueName("CONSOLE.LEADER") + "\nEMailNotificationTimeout=600\n"
                  "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort=" + std::to_string(freePort())
                  + "\nEMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n");
    ChildProcess::Options daemonOptions = environment();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, daemonOptions);
    ASSERT_TRUE(bus.waitForName("org.pharolux.Daemon", 60s)) << daemon.standardError();
    // The daemon must be leading before the console starts, so that the console meets a working
    // daemon and not one still starting.
    ASSERT_TRUE(daemon.waitForOutput("Leading the pair", 60s)) << daemon.standardOutput();

    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    waitForLook(service, titled("No alarm stands."));
    EXPECT_TRUE(console->waitForOutput("The daemon of this session shows the desktop notifications", 30s))
        << console->standardOutput();
    // Looked up without waiting: it has to be in the output by the time the line awaited above is
    // there.
    EXPECT_NE(console->standardOutput().find("this console neither mails nor switches the relay"), std::string::npos);

    publish("det:hv", "MAJOR");
    waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    EXPECT_TRUE(waitUntil([&] { return clipShown(); }, 30s));
    EXPECT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s));
    // Time for a second notification from the other program to arrive. The count tells that one
    // was shown, not which program showed it.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(notificationsShown(), 1) << notifications->standardOutput();

    publish("det:hv", "OK");
    waitForLook(service, titled("No alarm stands."));
    EXPECT_TRUE(waitUntil([&] { return !clipShown(); }, 30s));

    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.standardError();
}

// The worst moment beside a daemon: the console has left an alarm's
// notification to the daemon, and the daemon is killed before it shows it.
// The daemon here waits longer than the console (a file of its own, on the
// same topic), so it is killed while its notification is still to come.
TEST_F(PharoluxConsoleTest, ADaemonKilledBeforeItShowedTheAlarmLeavesTheConsoleToShowIt)
{
    writeSettings();
    const std::string daemonSettings = dir.file("daemon.ini");
    // The daemon's 60 s against the console's 5 s leave a gap of some 55 s in which the alarm is
    // due at the console but not yet at the daemon; the kill has to fall into it.
    TempDir::writeFile(daemonSettings, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + SharedBroker::tcpUri()
                                           + ")\nActiveMQTopicName=" + topic + "\nDesktopNotificationTimeout=60\n");
    ChildProcess::Options daemonOptions = environment();
    daemonOptions.setEnvironment["PHAROLUXCONFIG"] = daemonSettings;
    // A state directory apart from the console's, so that neither program reads what the other has
    // stored.
    daemonOptions.setEnvironment["XDG_STATE_HOME"] = dir.file("daemon-state");
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, daemonOptions);
    ASSERT_TRUE(bus.waitForName("org.pharolux.Daemon", 60s)) << daemon.standardError();

    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    ASSERT_TRUE(console->waitForOutput("The daemon of this session shows the desktop notifications", 30s))
        << console->standardOutput();

    publish("det:hv", "MAJOR");
    // Due at the console after its 5 s: left to the daemon, which shows nothing yet.
    waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    // About 7 s after the alarm: past the console's delay and far from the daemon's.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(notificationsShown(), 0) << notifications->standardOutput();

    // SIGKILL cannot be caught, so the daemon has no chance to hand anything over; the console has
    // to notice by itself that it is gone.
    daemon.sendSignal(SIGKILL);
    EXPECT_NE(daemon.waitForExit(30s), -1);
    EXPECT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s))
        << notifications->standardOutput() << console->standardOutput();
    // Leaves room for a duplicate before the count: taking over must show the alarm once, not
    // twice.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(notificationsShown(), 1) << notifications->standardOutput();

    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
}

TEST_F(PharoluxConsoleTest, ALinkDownIsShownWhileFailoverReconnectsAndABrokerLostForGoodIsConnectedAgain)
{
    // A broker of the test's own, which it stops and starts again.
    BrokerProcess broker;
    // Stopping the shared broker would disturb the other tests that use it.
    broker.start();
    ASSERT_TRUE(broker.waitUntilListening(120s)) << broker.output();
    const auto contains = [](const std::string& words) {
        // The words are copied into the predicate, as in titled(). It serves both as the condition
        // to wait for and, applied to the look that came back, as the check of the result.
        return [words](const ItemLook& look) { return look.toolTipText.find(words) != std::string::npos; };
    };

    writeSettings("", "failover:(" + broker.tcpUri() + ")?maxReconnectDelay=1000");
    std::unique_ptr<ChildProcess> console = startConsole();
    std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    ASSERT_EQ(waitForLook(service, titled("No alarm stands."), 60s).toolTipTitle, "No alarm stands.");
    broker.stop();
    ItemLook look = waitForLook(service, contains("is down since"), 60s);
    EXPECT_TRUE(contains("is down since")(look)) << look.toolTipText;
    // The text quotes the URI as it stands in the settings, with its options.
    EXPECT_NE(look.toolTipText.find("The link to the broker failover:(" + broker.tcpUri() + ")?maxReconnectDelay=1000 "
                                    "is down since "),
              std::string::npos)
        << look.toolTipText;
    EXPECT_NE(look.toolTipText.find("; reconnecting."), std::string::npos) << look.toolTipText;
    // The console still holds the old URI, so the broker has to come back at the same address for
    // failover to find it.
    broker.start();
    ASSERT_TRUE(broker.waitUntilListening(120s)) << broker.output();
    EXPECT_TRUE(contains("Subscribed to the alarm topic")(waitForLook(service, contains("Subscribed to the alarm topic"), 90s)));
    console->sendSignal(SIGTERM);
    // The first console has to be gone before the second starts, since only one may run in a
    // session.
    ASSERT_EQ(console->waitForExit(30s), 0) << console->standardError();

    // A plain link is lost for good with its broker: the console says so and
    // subscribes anew once the broker is back.
    writeSettings("", broker.tcpUri());
    console = startConsole();
    // The watcher's output still holds the first console's registration, so the new item is the
    // second one.
    service = itemService(2);
    ASSERT_FALSE(service.empty()) << console->standardError();
    ASSERT_TRUE(contains("Subscribed to the alarm topic")(waitForLook(service, contains("Subscribed to the alarm topic"), 60s)));
    // It sounds when its broker goes; what it sounded for is no longer known.
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), topic, {alarm("det:hv", "MAJOR")}), "");
    waitForLook(service, [](const ItemLook& now) { return now.status == "NeedsAttention"; });
    ASSERT_TRUE(waitUntil([&] { return clipShown(); }, 30s)) << console->standardError();
    broker.stop();
    look = waitForLook(service, contains("was lost for good at"), 60s);
    EXPECT_TRUE(contains("was lost for good at")(look)) << look.toolTipText;
    // With the broker lost, the alarm that asked for attention is no longer known to stand, so the
    // status falls back.
    EXPECT_EQ(look.status, "Active");
    EXPECT_TRUE(waitUntil([&] { return !clipShown(); }, 30s)) << console->standardOutput() << console->standardError();
    // Watches for the full 5 s, since a clip that is gone at one moment could still be started
    // again.
    EXPECT_FALSE(waitUntil([&] { return clipShown(); }, 5s)) << "the old watcher started it again";
    EXPECT_NE(look.toolTipText.find("; connecting again at "), std::string::npos) << look.toolTipText;
    EXPECT_EQ(look.toolTipTitle, "Alarms unknown: not subscribed to the alarm topic.");
    EXPECT_TRUE(console->running()) << "the console outlives its broker";
    broker.start();
    ASSERT_TRUE(broker.waitUntilListening(120s)) << broker.output();
    // The alarm from before the loss must not come back: the new subscription starts with none
    // standing.
    look = waitForLook(service, titled("No alarm stands."), 120s);
    ASSERT_EQ(look.toolTipTitle, "No alarm stands.") << look.toolTipText;
    // Sent through JavaPeer directly because publish() goes to the shared broker. The same alarm
    // again shows that the new subscription does receive.
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), topic, {alarm("det:hv", "MAJOR")}), "");
    EXPECT_EQ(waitForLook(service, titled("1 alarm stands.")).toolTipTitle, "1 alarm stands.");
    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
}

TEST_F(PharoluxConsoleTest, WithoutAWatcherOfStatusNotifierItemsItDocksInTheClassicTrayAndStillSounds)
{
    // A desktop without a panel that shows such items, with the classic tray.
    watcher->kill();
    // The name must be gone before the console starts, or it could still register with the watcher
    // being killed.
    ASSERT_TRUE(bus.waitForNameGone("org.kde.StatusNotifierWatcher", 30s));
    ChildProcess::Options trayOptions;
    trayOptions.setEnvironment["DISPLAY"] = display.name();
    // The tray gets the X display but not the private bus's address: docking in the classic tray
    // goes over X.
    ChildProcess tray({PHAROLUX_TEST_BIN_DIR "/classictray"}, trayOptions);
    ASSERT_TRUE(tray.waitForOutput("ready\n", 30s)) << tray.standardError();
    writeSettings();
    std::unique_ptr<ChildProcess> console = startConsole();
    // No item registers without a watcher, so itemService() and the tool tips are of no use here;
    // the bus name, the output and the clip's window take their place.
    ASSERT_TRUE(bus.waitForName("org.pharolux.Console", 60s)) << console->standardError();
    // Subscribed: what the console says on standard output once it runs.
    ASSERT_TRUE(console->waitForOutput("Pharolux console on the settings", 30s));
    // Its icon in the classic tray.
    EXPECT_TRUE(tray.waitForOutput("docked 0x", 60s)) << tray.standardError() << console->standardError();
    // A topic passes a message only to those subscribed at that moment, and no tool tip can be
    // awaited here, so the pause gives the console time to settle.
    std::this_thread::sleep_for(2s);
    publish("det:hv", "MAJOR");
    EXPECT_TRUE(waitUntil([&] { return clipShown(); }, 60s)) << console->standardError();
    EXPECT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s));
    publish("det:hv", "OK");
    EXPECT_TRUE(waitUntil([&] { return !clipShown(); }, 30s));
    EXPECT_TRUE(console->running());
    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
}

TEST_F(PharoluxConsoleTest, ItsMenuShowsTheListAndOpensTheSettingsDialog)
{
    writeSettings();
    std::unique_ptr<ChildProcess> console = startConsole();
    const std::string service = itemService();
    ASSERT_FALSE(service.empty()) << console->standardError();
    const ItemLook look = waitForLook(service, titled("No alarm stands."));
    ASSERT_FALSE(look.menuPath.empty());
    // Gives the ids as xdotool prints them, so an empty string means no such window. The name is a
    // regular expression; the anchors in the calls keep longer titles from matching.
    const auto windowsNamed = [&](const std::string& name) {
        ChildProcess::Options options;
        options.setEnvironment["DISPLAY"] = display.name();
        return ChildProcess::run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", name}, options, 20s).out;
    };
    EXPECT_EQ(windowsNamed("^Pharolux console$"), "") << "started in the tray alone";

    const int show = menuEntry(service, look.menuPath, "Show the _alarms");
    ASSERT_NE(show, -1);
    ASSERT_TRUE(clickMenu(*client, service, look.menuPath, show));
    EXPECT_TRUE(waitUntil([&] { return !windowsNamed("^Pharolux console$").empty(); }, 20s));

    // This local hides the fixture's settings, the path of the file, for the rest of the test.
    const int settings = menuEntry(service, look.menuPath, "Se_ttings...");
    ASSERT_NE(settings, -1);
    ASSERT_TRUE(clickMenu(*client, service, look.menuPath, settings));
    EXPECT_TRUE(waitUntil([&] { return !windowsNamed("^Pharolux Configuration$").empty(); }, 20s))
        << console->standardError();

    // The list and the dialog are still open here: the signal has to end the console with 0 all
    // the same.
    console->sendSignal(SIGTERM);
    EXPECT_EQ(console->waitForExit(30s), 0) << console->standardError();
}
