// pharolux-daemon end to end: a real broker, the Java publisher as alarm
// server, and the daemon's status line.

#include "brokerprocess.h"
#include "childprocess.h"
#include "javapeer.h"
#include "peers.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Runs the real daemon binary as a child process against a live broker and judges it by what it
// prints, how it exits and what reaches its relay and mail server. Settings go into an ini file in
// the test's own directory, and the PHAROLUXCONFIG variable leads the daemon to it. Two tests
// start a broker with a login and use the helper here, while the third shares the run's broker and
// writes fuller settings itself. The tests with alarms wait for the first status line before
// publishing one, since a topic does not keep messages for a plain subscriber that comes later.
std::unique_ptr<ChildProcess> startDaemon(const TempDir& dir, const std::string& uri, const std::string& user,
                                          const std::string& password)
{
    const std::string config = dir.file("pharolux.ini");
    TempDir::writeFile(config, "[ActiveMQConnectivity]\nActiveMQURI=" + uri + "\nActiveMQUsername=" + user
                                   + "\nActiveMQPassword=" + password + "\nActiveMQTopicName=ALARM\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = config;
    options.setEnvironment["HOME"] = dir.path();
    return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
}

std::string alarm(const std::string& severity)
{
    // The PV name is fixed, so a second message changes the state of the same alarm instead of
    // adding another: MAJOR takes the count to 1, MAJOR_ACK brings it back to none.
    return "map:TEXT=STATE|NAME=epics://det:hv:trip|SEVERITY=" + severity + "|STATUS=STATE_ALARM";
}

} // namespace

TEST(DaemonIntake, StatusLineFollowsTheAlarms)
{
    BrokerProcess broker("alarm", "secret");
    TempDir dir;
    auto daemon = startDaemon(dir, "failover:(" + broker.tcpUri() + ")", "alarm", "secret");
    ASSERT_TRUE(daemon->waitForOutput(": Starting Pharolux daemon...", 60s)) << daemon->standardError();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 30s));

    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {alarm("MAJOR")}, "alarm", "secret"), "");
    EXPECT_TRUE(daemon->waitForOutput(": Number of active alarms: 1", 30s)) << daemon->standardOutput();

    // The quiet line was already printed at start, so a plain wait for it would succeed at once.
    // With one such line counted here, the wait below needs a second.
    const int quietLines = countOccurrences(daemon->standardOutput(), ": No alarms active.");
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {alarm("MAJOR_ACK")}, "alarm", "secret"), "");
    EXPECT_TRUE(daemon->waitForOutput(": No alarms active.", 30s, quietLines + 1)) << daemon->standardOutput();

    daemon->sendSignal(SIGTERM);
    const int status = daemon->waitForExit(30s);
    // This is a raw wait status, not an exit code, so -1 is ruled out before the macros decode it.
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(daemon->waitForOutput(": Stopping Pharolux daemon...", 5s));
}

TEST(DaemonIntake, RefusedLoginEndsTheDaemonAtStart)
{
    BrokerProcess broker("alarm", "secret");
    TempDir dir;
    // Only the password differs from the broker's. The failover transport retries lost links, but
    // a refused login has to end the daemon instead of being retried forever.
    auto daemon = startDaemon(dir, "failover:(" + broker.tcpUri() + ")", "alarm", "wrong");
    const int status = daemon->waitForExit(60s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string errors = daemon->standardError();
    EXPECT_NE(errors.find("Cannot create CMS connection!\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("User name [alarm] or password is invalid."), std::string::npos) << errors;
    EXPECT_NE(errors.find("java.lang.SecurityException"), std::string::npos) << errors;
    // The start line must be absent: the daemon announces itself only after the login has
    // succeeded.
    EXPECT_EQ(daemon->standardOutput().find("Starting Pharolux daemon"), std::string::npos);
}

// The alarm server in maintenance mode says STATE_MAINTENANCE and
// IDLE_MAINTENANCE: its alarms are alarms, its acknowledgements end them, and
// its idle messages show that it lives.
TEST(DaemonIntake, TheAlarmServersMaintenanceModeIsTakenInAsUsual)
{
    const std::string brokerUri = SharedBroker::tcpUri();
    // A topic name of its own keeps alarms of other tests on the shared broker out of the counts.
    const std::string topic = SharedBroker::uniqueName("ALARM");
    TempDir dir;
    // The mail server and the relay line come before the settings, which need their port and
    // device name.
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    RelayLine relay;
    const std::string config = dir.file("pharolux.ini");
    // Delays of 1 s make light and mail fall due quickly. The blindness limit of 6 s leaves room
    // for several late idle messages, which come every second.
    TempDir::writeFile(config, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + brokerUri
                                   + ")\nActiveMQTopicName=" + topic + "\nLaboratoryNotificationTimeout=1\n"
                                     "EMailNotificationTimeout=1\nAllClearEMail=true\nBlindnessAlertTimeout=6\n"
                                     "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=oncall@example.org\n"
                                     "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
                                   + std::to_string(smtp.port()) + "\nFlashLightRelaisDeviceNode=" + relay.slaveName + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = config;
    options.setEnvironment["HOME"] = dir.path();
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    // Without a session bus address the daemon cannot reach the desktop of whoever runs the test.
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    // Its idle messages, every second while the test runs.
    std::vector<std::string> idle;
    // 120 rounds with a pause of 1000 ms give about two minutes of idle messages.
    for (int i = 0; i < 120; ++i) {
        idle.push_back("map:TEXT=IDLE_MAINTENANCE");
        idle.push_back("sleep:1000");
    }
    auto idler = JavaPeer::start("AlarmPublisher", [&] {
        std::vector<std::string> arguments = {brokerUri, "", "", topic};
        arguments.insert(arguments.end(), idle.begin(), idle.end());
        return arguments;
    }());
    ASSERT_TRUE(daemon.waitForOutput(": No alarms active.", 60s)) << daemon.standardError();
    // Reading the off command sent at start leaves the line empty, so the later comparison sees
    // just the on and off of this alarm.
    EXPECT_EQ(relay.waitFor(RelayLine::offCommand, 5s), RelayLine::offCommand);

    ASSERT_EQ(JavaPeer::publish(brokerUri, topic,
                                {"map:TEXT=STATE_MAINTENANCE|NAME=epics://det:m|SEVERITY=MAJOR|STATUS=HIHI_ALARM"}),
              "");
    EXPECT_TRUE(daemon.waitForOutput("Flash light on!", 10s)) << daemon.standardOutput();
    // The acknowledgement waits for the alarm mail, so that the order of the two mails is certain.
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon.standardError();
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic,
                                {"map:TEXT=STATE_MAINTENANCE|NAME=epics://det:m|SEVERITY=MAJOR_ACK|STATUS=HIHI_ALARM"}),
              "");
    EXPECT_TRUE(daemon.waitForOutput("Flash light off!", 30s)) << daemon.standardOutput();
    EXPECT_EQ(relay.waitFor(RelayLine::onCommand + RelayLine::offCommand, 10s),
              RelayLine::onCommand + RelayLine::offCommand);
    // The alarm mail and the all-clear: the episode ended.
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << daemon.standardError();
    EXPECT_EQ(readMail(smtp.messageFiles()[0])["subject"].toString().toStdString(), "Detector Control System Alarm");
    EXPECT_EQ(readMail(smtp.messageFiles()[1])["subject"].toString().toStdString(),
              "Detector Control System Alarm: all clear");
    // Counted after the episode, so one more quiet line has to follow whatever was printed before.
    EXPECT_TRUE(daemon.waitForOutput(": No alarms active.", 10s,
                                     countOccurrences(daemon.standardOutput(), ": No alarms active.") + 1));

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30s), 0);
    // The idle messages kept it from counting as blind.
    EXPECT_EQ(daemon.standardError().find("blind"), std::string::npos) << daemon.standardError();
    // Checked after the exit, so a late or repeated mail sent while stopping would count too.
    EXPECT_EQ(smtp.messageFiles().size(), 2u);
}
