// The settings dialog's "Send test" under Xvfb: it asks the daemon that runs
// on the session bus (the real one, with a real broker, aiosmtpd, a
// notification server and a pseudo-terminal relay) and shows what each
// channel did; without a daemon it says so plainly.
#include "childprocess.h"
#include "desktopsession.h"
#include "peers.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Gives each test its own directory, X display and session bus. The dialog runs as a child
// process, and a test that wants a daemon starts it on the same bus address, which is how the two
// find each other.
class ConfigSendTest : public ::testing::Test
{
protected:
    ConfigSendTest()
        : bus(dir.path())
    {
        // The XDG rules ask for a runtime directory that only its owner can enter, hence mode
        // 0700.
        mkdir(dir.file("runtime").c_str(), 0700);
    }

    // The dialog host on the X server, on the test's session bus.
    ChildProcess::Outcome host(const std::vector<std::string>& steps)
    {
        // Each step word becomes an argument of its own, so "waittest", "30" reaches the host as
        // two arguments.
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/configscreenhost"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ChildProcess::Options options;
        options.setEnvironment["QT_QPA_PLATFORM"] = "xcb";
        options.setEnvironment["DISPLAY"] = display.name();
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        options.setEnvironment["XDG_RUNTIME_DIR"] = dir.file("runtime");
        // Settings, configuration and home all point into the temporary directory, so the account
        // running the tests neither influences the dialog nor is changed by it. The daemon below
        // reads daemon.ini instead, so the recipient the dialog shows comes from the daemon.
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        options.setEnvironment["HOME"] = dir.file("home");
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("dialog.ini");
        return ChildProcess::run(argv, options, std::chrono::seconds(150));
    }

    // The order of declaration matters: bus is constructed from dir.path(), so dir has to come
    // before it. Destruction runs in reverse, so the directory outlives the bus.
    TempDir dir;
    VirtualDisplay display;
    PrivateSessionBus bus;
};

} // namespace

TEST_F(ConfigSendTest, WithoutADaemonTheDialogSaysSoPlainly)
{
    // The closing "click cancel" ends the dialog and with it the host's event loop; otherwise the
    // run would last until the limit in host().
    const ChildProcess::Outcome run = host({"sendtest", "waittest", "30", "showtest", "click", "cancel"});
    const std::map<std::string, std::string> shown = keyValueLines(run.out);
    // Stops here if the line is absent, because at() below would throw on a missing key.
    ASSERT_TRUE(shown.count("test.status")) << run.out << run.err;
    // rfind with position 0 matches only at the start, so the result is 0 exactly when the status
    // begins with this sentence.
    EXPECT_EQ(shown.at("test.status").rfind("No Pharolux daemon runs on this session bus", 0), 0u) << run.out;
}

TEST_F(ConfigSendTest, TheRunningDaemonSendsTheTestAndTheDialogShowsEachChannel)
{
    // The peers start before the daemon because its settings need the mail server's port and the
    // relay's device name.
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    RelayLine relay;
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess notifications({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    ASSERT_TRUE(notifications.waitForOutput("ready\n", 30s)) << notifications.standardError();

    TempDir::writeFile(dir.file("daemon.ini"),
                       "[ActiveMQConnectivity]\n"
                       "ActiveMQURI=failover:(" + SharedBroker::tcpUri() + ")\n"
                       "ActiveMQTopicName=" + SharedBroker::uniqueName("ALARM") + "\n"
                       "DesktopNotificationTimeout=5\nEMailNotificationTimeout=5\nLaboratoryNotificationTimeout=5\n"
                       "EMailNotificationFrom=pharolux@example.org\n"
                       "EMailNotificationTo=operators@example.org\n"
                       "EMailNotificationServerName=127.0.0.1\n"
                       "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n"
                       "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("daemon.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    // Without this wait the dialog could ask before the daemon owns its name and get the answer of
    // the test above.
    ASSERT_TRUE(bus.waitForName("org.pharolux.Daemon", 60s)) << daemon.standardOutput() << daemon.standardError();

    const ChildProcess::Outcome run = host({"sendtest", "waittest", "60", "showtest", "click", "cancel"});
    const std::map<std::string, std::string> shown = keyValueLines(run.out);
    ASSERT_TRUE(shown.count("test.status")) << run.out << run.err;
    EXPECT_EQ(shown.at("test.status"), "The test went out; see below what reached whom.") << run.out;
    EXPECT_EQ(shown.at("test.E-mail"), "reached: accepted by the server for operators@example.org");
    EXPECT_EQ(shown.at("test.Desktop notification"), "reached: shown by the notification server");
    EXPECT_EQ(shown.at("test.Flash light"),
              "reached: the relay took the command to switch on; on for 5 s, then as the alarms want it");
    // The dialog repeats what the daemon claims; these two checks look at the receiving ends.
    EXPECT_TRUE(smtp.waitForMessages(1, 10s));
    EXPECT_TRUE(notifications.waitForOutput("summary Detector Alarm test", 10s));

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.standardError();
}
