// pharolux-daemon's outputs meeting passing faults, with the real peers: a
// relay line that disappears and comes back, an SMTP server that greylists or
// hangs, a session bus whose notification server is missing or hangs, a kill
// while the light is on, and a wall clock that steps.

#include "childprocess.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "peers.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

const std::string& onCommand = RelayLine::onCommand;
const std::string& offCommand = RelayLine::offCommand;
const std::string cannotOpen = "Error Message: Cannot open serial interface for flashlight.\n";
const std::string relayBack = "The flash light relay takes commands again.\n";

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

bool exitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// A topic of the run's broker and a settings file per test; the daemon is
// started on them.
class DaemonOutputs : public ::testing::Test
{
protected:
    std::unique_ptr<ChildProcess> startDaemon(const std::string& settings,
                                              const std::map<std::string, std::string>& environment = {})
    {
        TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\nActiveMQURI=" + brokerUri
                                                         + "\nActiveMQTopicName=" + topic + "\n" + settings);
        ChildProcess::Options options;
        options.setEnvironment = environment;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
        options.setEnvironment["LC_ALL"] = "C";
        if (!environment.count("DBUS_SESSION_BUS_ADDRESS"))
            options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"};
        auto daemon = std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"},
                                                     options);
        EXPECT_TRUE(daemon->waitForOutput("Starting Pharolux daemon...", 60s)) << daemon->standardError();
        return daemon;
    }

    void publish(const std::vector<std::string>& messages)
    {
        ASSERT_EQ(JavaPeer::publish(brokerUri, topic, messages), "");
    }

    // Stops the daemon with SIGTERM; the time the stop took.
    std::chrono::milliseconds stop(ChildProcess& daemon, int& status)
    {
        const auto before = std::chrono::steady_clock::now();
        daemon.sendSignal(SIGTERM);
        status = daemon.waitForExit(60s);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    }

    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
};

// The relay's device node as a symbolic link that the test takes away and puts
// back, as a USB serial adapter disappears and re-enumerates.
class PluggableRelay
{
public:
    explicit PluggableRelay(const TempDir& dir)
        : link(dir.file("relay"))
    {
    }
    void plugIn() { ASSERT_EQ(symlink(line.slaveName.c_str(), link.c_str()), 0); }
    void unplug() { ASSERT_EQ(unlink(link.c_str()), 0); }

    RelayLine line;
    const std::string link;
};

} // namespace

TEST_F(DaemonOutputs, TheLightIsSwitchedOffAtStartAndAtAnOrderlyStopAndAfterAKillByTheNextStart)
{
    RelayLine relay;
    const std::string settings = "LaboratoryNotificationTimeout=1\nFlashLightRelaisDeviceNode=" + relay.slaveName + "\n";

    auto killed = startDaemon(settings);
    EXPECT_EQ(relay.waitFor(offCommand, 5s), offCommand) << "right after start";
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(killed->waitForOutput("Flash light on!", 30s)) << killed->standardError();
    EXPECT_EQ(relay.waitFor(onCommand, 5s), onCommand);
    // Killed (a crash, the OOM killer): nothing switches the light off...
    killed->sendSignal(SIGKILL);
    killed->waitForExit(10s);
    EXPECT_EQ(relay.read(1500ms), "");

    // ...until the next daemon starts, which knows of no alarm yet.
    auto daemon = startDaemon(settings);
    EXPECT_EQ(relay.waitFor(offCommand, 5s), offCommand) << "after a kill";
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(daemon->waitForOutput("Flash light on!", 30s)) << daemon->standardError();
    EXPECT_EQ(relay.waitFor(onCommand, 5s), onCommand);

    // An orderly stop (systemctl stop or restart) while the alarm stands.
    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(relay.waitFor(offCommand, 5s), offCommand) << "at the stop";
    const std::string out = daemon->standardOutput();
    EXPECT_LT(out.find("Stopping Pharolux daemon..."), out.find("Flash light off!")) << out;
    EXPECT_EQ(countOccurrences(out, "Flash light on!"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "Flash light off!"), 1) << out;
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(DaemonOutputs, ARelayThatComesAndGoesGetsTheCommandOnceItIsBackAndEachOutageIsReportedOnce)
{
    PluggableRelay relay(dir);
    auto daemon = startDaemon("LaboratoryNotificationTimeout=2\nFlashLightRelaisDeviceNode=" + relay.link + "\n");

    // Missing at start: the off command fails, once reported, tried every second.
    ASSERT_TRUE(daemon->waitForError(cannotOpen, 10s)) << daemon->standardError();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(countOccurrences(daemon->standardError(), cannotOpen), 1) << daemon->standardError();
    relay.plugIn();
    EXPECT_EQ(relay.line.waitFor(offCommand, 5s), offCommand);
    EXPECT_TRUE(daemon->waitForError(relayBack, 5s)) << daemon->standardError();

    // Gone when the light should go on: on as soon as it is back.
    relay.unplug();
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(daemon->waitForOutput("Flash light on!", 30s));
    ASSERT_TRUE(daemon->waitForError(cannotOpen, 10s, 2)) << daemon->standardError();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(countOccurrences(daemon->standardError(), cannotOpen), 2) << daemon->standardError();
    EXPECT_EQ(relay.line.read(100ms), "");
    relay.plugIn();
    EXPECT_EQ(relay.line.waitFor(onCommand, 5s), onCommand);
    EXPECT_TRUE(daemon->waitForError(relayBack, 5s, 2)) << daemon->standardError();

    // Gone when the light should go off: off as soon as it is back.
    relay.unplug();
    publish({alarm("det:a", "MAJOR_ACK")});
    ASSERT_TRUE(daemon->waitForOutput("Flash light off!", 30s));
    ASSERT_TRUE(daemon->waitForError(cannotOpen, 10s, 3)) << daemon->standardError();
    relay.plugIn();
    EXPECT_EQ(relay.line.waitFor(offCommand, 5s), offCommand);
    EXPECT_TRUE(daemon->waitForError(relayBack, 5s, 3)) << daemon->standardError();
    EXPECT_EQ(relay.line.read(2s), "") << "nothing more once the relay is as wanted";

    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    const std::string out = daemon->standardOutput();
    EXPECT_EQ(countOccurrences(out, "Flash light on!"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "Flash light off!"), 1) << out;
    EXPECT_EQ(countOccurrences(daemon->standardError(), cannotOpen), 3) << daemon->standardError();
}

// A relay board that loses power, or is plugged in again, forgets that the
// light was on; nothing tells the daemon. It hears the wanted state again at
// once when its device node leads to another device, and every 10 s anyway.
TEST_F(DaemonOutputs, ARelayPluggedInAgainWhileTheAlarmStandsIsSwitchedOnAgainWithinSeconds)
{
    const std::string link = dir.file("relay");
    auto first = std::make_unique<RelayLine>();
    ASSERT_EQ(symlink(first->slaveName.c_str(), link.c_str()), 0);
    auto daemon = startDaemon("LaboratoryNotificationTimeout=1\nFlashLightRelaisDeviceNode=" + link + "\n");
    EXPECT_EQ(first->waitFor(offCommand, 5s), offCommand);
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(daemon->waitForOutput("Flash light on!", 30s)) << daemon->standardError();
    EXPECT_EQ(first->waitFor(onCommand, 5s), onCommand);

    // The board comes back as a new device under the same name.
    RelayLine second(RelayLine::Repeats::Shown);
    const std::string moved = dir.file("relay.new");
    ASSERT_EQ(symlink(second.slaveName.c_str(), moved.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), link.c_str()), 0);
    const auto replugged = std::chrono::steady_clock::now();
    EXPECT_EQ(second.waitFor(onCommand, 5s), onCommand);
    EXPECT_LT(std::chrono::steady_clock::now() - replugged, 3s);

    // The same board that lost power for a moment: told again within the interval.
    EXPECT_EQ(second.waitFor(onCommand, 13s), onCommand);
    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(countOccurrences(daemon->standardOutput(), "Flash light on!"), 1) << daemon->standardOutput();
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(DaemonOutputs, AGreylistedMailIsDeliveredAtTheNextTryWithThePVsThatCameMeanwhile)
{
    SmtpServerProcess::Options options;
    options.greylist = 1;
    SmtpServerProcess smtp(dir.file("mail"), options);
    auto daemon = startDaemon("EMailNotificationTimeout=1\nEMailNotificationFrom=pharolux@example.org\n"
                              "EMailNotificationTo=operators@example.org\nEMailNotificationServerName=127.0.0.1\n"
                              "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n");

    publish({alarm("det:b", "MAJOR")});
    ASSERT_TRUE(daemon->waitForError("E-mail not delivered, trying again in 30 s.\n", 30s)) << daemon->standardError();
    EXPECT_NE(daemon->standardError().find("451 4.7.1"), std::string::npos) << daemon->standardError();
    const auto refused = std::chrono::steady_clock::now();
    // Falls due during the pause, and is acknowledged before the next try: it
    // still goes out, since its alarm stood longer than the delay.
    publish({alarm("det:a", "MINOR")});
    ASSERT_TRUE(daemon->waitForOutput("Number of active alarms: 2", 30s));
    publish({alarm("det:a", "MINOR_ACK")});

    ASSERT_TRUE(smtp.waitForMessages(1, 60s)) << daemon->standardError();
    const auto pause = std::chrono::steady_clock::now() - refused;
    EXPECT_GT(pause, 20s);
    EXPECT_LT(pause, 40s);
    const QJsonObject mail = readMail(smtp.messageFiles().front());
    const QString body = mail["structure"].toObject()["body"].toString();
    EXPECT_NE(body.indexOf("triggered an alarm:\r\n\r\ndet:a\r\ndet:b\r\n\r\nPlease remember"), -1) << body.toStdString();

    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(countOccurrences(daemon->standardOutput(), "Sending alarm notification by e-mail!"), 2);
    EXPECT_EQ(smtp.messageFiles().size(), 1u);
    EXPECT_EQ(daemon->standardError().find("not delivered before stopping"), std::string::npos);
}

// One of three recipients is refused for now (its mailbox is full, or it is
// greylisted on its own): the others get the alarm at once, it gets the same
// mail alone after the pause, and nobody gets it twice.
TEST_F(DaemonOutputs, ARecipientRefusedForNowGetsTheAlarmAloneLaterAndNobodyTwice)
{
    SmtpServerProcess::Options options;
    options.defer = {{"b@example.org", 1}};
    SmtpServerProcess smtp(dir.file("mail"), options);
    auto daemon = startDaemon("EMailNotificationTimeout=1\nEMailNotificationFrom=pharolux@example.org\n"
                              "EMailNotificationTo=a@example.org, b@example.org, c@example.org\n"
                              "EMailNotificationServerName=127.0.0.1\n"
                              "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n");
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon->standardError();
    ASSERT_TRUE(daemon->waitForError("Trying the e-mail \"Detector Control System Alarm\" again for b@example.org "
                                     "alone in 30 s.\n",
                                     10s))
        << daemon->standardError();
    ASSERT_TRUE(smtp.waitForMessages(2, 45s)) << daemon->standardError();
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(smtp.messageFiles().size(), 2u);
    std::map<std::string, int> copies;
    for (std::size_t i = 0; i < 2; ++i)
        for (const QJsonValue& recipient : smtp.envelope(i)["rcpt_tos"].toArray())
            ++copies[recipient.toString().toStdString()];
    EXPECT_EQ(copies, (std::map<std::string, int>{{"a@example.org", 1}, {"b@example.org", 1}, {"c@example.org", 1}}));
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(readMail(smtp.messageFiles()[i])["subject"].toString().toStdString(), "Detector Control System Alarm");
    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
}

TEST_F(DaemonOutputs, ADesktopNotificationIsShownOnceTheServerIsThereAndNeverAgain)
{
    PrivateSessionBus bus(dir.path());
    auto daemon = startDaemon("DesktopNotificationTimeout=1\n", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

    publish({alarm("det:a", "MAJOR")});
    const std::string failed = "Cannot show the desktop notification, trying again while the alarm stands: ";
    ASSERT_TRUE(daemon->waitForError(failed, 30s)) << daemon->standardError();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(countOccurrences(daemon->standardError(), failed), 1) << daemon->standardError();

    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess server({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    ASSERT_TRUE(server.waitForOutput("notify Alarm on this/these PV(s):|det:a|\n", 30s)) << daemon->standardError();
    EXPECT_TRUE(daemon->waitForError("Desktop notifications are shown again.\n", 10s)) << daemon->standardError();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(countOccurrences(server.standardOutput(), "notify "), 1) << server.standardOutput();

    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(countOccurrences(daemon->standardError(), failed), 1) << daemon->standardError();
}

// A desktop or shell restart starts the notification server anew, under a new
// unique name on the bus; the daemon keeps running meanwhile.
TEST_F(DaemonOutputs, ANotificationServerStartedAgainGetsTheNextNotificationAndItsComingBackIsToldOnce)
{
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    const std::vector<std::string> serverCommand = {PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"};
    auto first = std::make_unique<ChildProcess>(serverCommand, serverOptions);
    ASSERT_TRUE(first->waitForOutput("ready\n", 30s));
    auto daemon = startDaemon("DesktopNotificationTimeout=1\n", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(first->waitForOutput("notify Alarm on this/these PV(s):|det:a|\n", 30s)) << daemon->standardError();

    // Gone and back before the next alarm: that one reaches the new server at once.
    first->kill();
    ASSERT_TRUE(bus.waitForNameGone("org.freedesktop.Notifications", 10s));
    ChildProcess second(serverCommand, serverOptions);
    ASSERT_TRUE(second.waitForOutput("ready\n", 30s));
    publish({alarm("det:b", "MAJOR")});
    ASSERT_TRUE(second.waitForOutput("notify Alarm on this/these PV(s):|det:b|\n", 30s)) << daemon->standardError();
    const std::string failed = "Cannot show the desktop notification, trying again while the alarm stands: ";
    EXPECT_EQ(countOccurrences(daemon->standardError(), failed), 0) << daemon->standardError();

    // Gone while an alarm is due: the failure is told once, and so is the
    // coming back, when the alarm reaches the server started next.
    second.kill();
    ASSERT_TRUE(bus.waitForNameGone("org.freedesktop.Notifications", 10s));
    publish({alarm("det:c", "MAJOR")});
    ASSERT_TRUE(daemon->waitForError(failed, 30s)) << daemon->standardError();
    ChildProcess third(serverCommand, serverOptions);
    ASSERT_TRUE(third.waitForOutput("notify Alarm on this/these PV(s):|det:c|\n", 30s)) << daemon->standardError();
    EXPECT_TRUE(daemon->waitForError("Desktop notifications are shown again.\n", 10s)) << daemon->standardError();
    // Two more passes of the watcher: nothing more is due, nothing fails.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(countOccurrences(third.standardOutput(), "notify "), 1) << third.standardOutput();

    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    const std::string errors = daemon->standardError();
    EXPECT_EQ(countOccurrences(errors, failed), 1) << errors;
    EXPECT_EQ(countOccurrences(errors, "Desktop notifications are shown again.\n"), 1) << errors;
}

TEST_F(DaemonOutputs, TheStopStaysBoundedWhileTheMailAndTheNotificationServerHang)
{
    // An SMTP server that trickles greeting continuation lines and never ends
    // its greeting, and a notification server that owns its name but is frozen.
    QJsonArray steps;
    for (int i = 0; i < 40; ++i) {
        steps.append(QJsonArray{"send", "220-still greeting\r\n"});
        steps.append(QJsonArray{"sleep", 4000});
    }
    ScriptedServer smtp(steps);
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess notifications({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    ASSERT_TRUE(notifications.waitForOutput("ready", 30s));
    notifications.sendSignal(SIGSTOP);
    RelayLine relay;

    auto daemon = startDaemon("DesktopNotificationTimeout=1\nEMailNotificationTimeout=1\nLaboratoryNotificationTimeout=1\n"
                              "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n"
                              "EMailNotificationServerName=127.0.0.1\n"
                              "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n"
                              "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n",
                              {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    publish({alarm("det:a", "MAJOR")});
    ASSERT_TRUE(daemon->waitForOutput("Sending alarm notification by e-mail!", 30s));
    ASSERT_TRUE(daemon->waitForOutput("Flash light on!", 30s));
    // Both calls are under way and stuck.
    std::this_thread::sleep_for(2s);

    int status = 0;
    const auto took = stop(*daemon, status);
    notifications.sendSignal(SIGCONT);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    // Well inside the service manager's stop timeout (30 s), however the peers hang.
    EXPECT_LT(took, 25s);
    const std::string errors = daemon->standardError();
    EXPECT_NE(errors.find("E-mail not delivered before stopping. It listed: det:a\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Stopping while an e-mail is still stuck in a server call.\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Stopping while a desktop notification is still stuck in a server call.\n"),
              std::string::npos)
        << errors;
    // The light went off all the same. (Whether the off command at start came
    // first depends on whether the alarm was already due at the first step.)
    const std::string commands = relay.read(500ms);
    EXPECT_TRUE(commands == offCommand + onCommand + offCommand || commands == onCommand + offCommand)
        << testing::PrintToString(commands);
    EXPECT_EQ(countOccurrences(daemon->standardOutput(), "Flash light off!"), 1);
}

TEST_F(DaemonOutputs, AWallClockStepNeitherFiresNorHoldsBackTheDelays)
{
    const std::string library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    ASSERT_EQ(access(library.c_str(), R_OK), 0) << "libfaketime is missing";
    const std::string wallClock = dir.file("wallclock");
    TempDir::writeFile(wallClock, "+0\n");
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    RelayLine relay;

    // Only the daemon's wall clock steps; its monotonic clock runs on.
    // Delays apart enough that the mail, the clock steps and the light each
    // have their turn on a busy machine.
    auto daemon = startDaemon("LaboratoryNotificationTimeout=12\nEMailNotificationTimeout=4\n"
                              "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n"
                              "EMailNotificationServerName=127.0.0.1\n"
                              "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n"
                              "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n",
                              {{"LD_PRELOAD", library},
                               {"FAKETIME_TIMESTAMP_FILE", wallClock},
                               {"FAKETIME_NO_CACHE", "1"},
                               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    EXPECT_EQ(relay.waitFor(offCommand, 5s), offCommand);
    publish({alarm("det:a", "MAJOR")});
    const auto alarmSeen = std::chrono::steady_clock::now();

    // A day ahead: on the wall clock every delay has run out.
    TempDir::writeFile(wallClock, "+1d\n");
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(daemon->waitForOutput("Number of active alarms: 1", 10s));
    EXPECT_EQ(daemon->standardOutput().find("Flash light on!"), std::string::npos);
    EXPECT_EQ(smtp.messageFiles().size(), 0u);

    // Two days back: on the wall clock no delay would run out for days.
    TempDir::writeFile(wallClock, "-1d\n");
    ASSERT_TRUE(smtp.waitForMessages(1, 20s)) << daemon->standardError();
    const auto mailed = std::chrono::steady_clock::now() - alarmSeen;
    EXPECT_LT(mailed, 10s);
    EXPECT_EQ(daemon->standardOutput().find("Flash light on!"), std::string::npos);
    ASSERT_TRUE(daemon->waitForOutput("Flash light on!", 40s));
    EXPECT_GT(std::chrono::steady_clock::now() - alarmSeen, 10s);
    EXPECT_EQ(relay.waitFor(onCommand, 5s), onCommand);

    int status = 0;
    stop(*daemon, status);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(daemon->standardError(), "");
}
