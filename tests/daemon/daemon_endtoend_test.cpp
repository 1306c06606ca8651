// pharolux-daemon doing its whole job with every outside part real: Debian's
// broker with the Java publisher as alarm server, aiosmtpd, a private session
// bus with dunst on Xvfb, and a pseudo-terminal as the relay's serial line.

#include "childprocess.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "peers.h"
#include "ports.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "silentserver.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

const std::string onCommand("\xff\x01\x01", 3);
const std::string offCommand("\xff\x01\x00", 3);

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

std::unique_ptr<ChildProcess> startDaemon(const TempDir& dir, const std::string& settings,
                                          const std::map<std::string, std::string>& environment)
{
    TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\n" + settings);
    ChildProcess::Options options;
    options.setEnvironment = environment;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["LC_ALL"] = "C";
    return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
}

} // namespace

TEST(DaemonEndToEnd, AlertsOnceAfterTheDelaysAndNeverForAShortAlarm)
{
    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    VirtualDisplay display;
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", display.name()},
                                    {"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.file("xdg")}};
    ChildProcess dunst({"/usr/bin/dunst"}, serverOptions);
    ASSERT_TRUE(bus.waitForName("org.freedesktop.Notifications", 30s)) << dunst.standardError();
    ChildProcess monitor({"/usr/bin/dbus-monitor", "--address", bus.address(),
                          "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
    ASSERT_TRUE(monitor.waitForOutput("member=NameLost", 30s)) << monitor.standardError();
    RelayLine relay;

    auto daemon = startDaemon(dir,
                              "ActiveMQURI=failover:(" + brokerUri + ")\n"
                              "ActiveMQTopicName=" + topic + "\n"
                              "LaboratoryNotificationTimeout=2\n"
                              "DesktopNotificationTimeout=2\n"
                              "EMailNotificationTimeout=2\n"
                              "EMailNotificationFrom=pharolux@example.org\n"
                              "EMailNotificationTo=operators@example.org\n"
                              "EMailNotificationServerName=127.0.0.1\n"
                              "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n"
                              "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n",
                              {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(daemon->waitForOutput("Starting Pharolux daemon...", 60s)) << daemon->standardError();
    // Whatever a daemon before it left, the light is switched off at start.
    EXPECT_EQ(relay.waitFor(offCommand, 10s), offCommand);

    // Acknowledged at once: shorter than every delay, so nobody hears of it.
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:hv:short", "MAJOR"), alarm("det:hv:short", "MAJOR_ACK")}), "");
    const int quiet = countOccurrences(daemon->standardOutput(), "No alarms active.");
    ASSERT_TRUE(daemon->waitForOutput("No alarms active.", 30s, quiet + 2));
    EXPECT_EQ(daemon->standardOutput().find("Flash light"), std::string::npos);
    EXPECT_EQ(relay.read(500ms), "");
    EXPECT_EQ(smtp.messageFiles().size(), 0u);
    EXPECT_EQ(countOccurrences(monitor.standardOutput(), "member=Notify"), 0);

    // Two alarms that stay: one notification, one e-mail, the light on.
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:hv:b", "MAJOR"), alarm("det:hv:a", "MINOR")}), "");
    EXPECT_TRUE(daemon->waitForOutput("Number of active alarms: 2", 30s));
    EXPECT_TRUE(daemon->waitForOutput("Flash light on!", 30s)) << daemon->standardOutput();
    EXPECT_EQ(relay.waitFor(onCommand, 10s), onCommand);
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon->standardError();
    ASSERT_TRUE(monitor.waitForOutput("member=Notify", 30s));
    EXPECT_TRUE(monitor.waitForOutput("det:hv:a\ndet:hv:b\n", 10s)) << monitor.standardOutput();

    const QJsonObject mail = readMail(smtp.messageFiles().front());
    const QString body = mail["structure"].toObject()["body"].toString();
    EXPECT_NE(body.indexOf("triggered an alarm:\r\n\r\ndet:hv:a\r\ndet:hv:b\r\n\r\nPlease remember"), -1)
        << QJsonDocument(mail).toJson().toStdString();

    // Acknowledged: the light goes off; nothing is sent again.
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:hv:a", "MINOR_ACK"), alarm("det:hv:b", "MAJOR_ACK")}), "");
    EXPECT_TRUE(daemon->waitForOutput("Flash light off!", 30s)) << daemon->standardOutput();
    EXPECT_EQ(relay.waitFor(offCommand, 10s), offCommand);
    const int after = countOccurrences(daemon->standardOutput(), "No alarms active.");
    ASSERT_TRUE(daemon->waitForOutput("No alarms active.", 30s, after + 1));

    daemon->sendSignal(SIGTERM);
    const int status = daemon->waitForExit(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string out = daemon->standardOutput();
    EXPECT_EQ(countOccurrences(out, "Flash light on!"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "Flash light off!"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "Sending alarm notification by e-mail!"), 1) << out;
    EXPECT_EQ(smtp.messageFiles().size(), 1u);
    EXPECT_EQ(countOccurrences(monitor.standardOutput(), "member=Notify"), 1) << monitor.standardOutput();
    EXPECT_EQ(daemon->standardError(), "");
}

// An e-mail still being sent holds the shutdown: an orderly stop waits for it
// for its grace period, a second signal ends the daemon at once. The server
// never greets, and a greeting is waited for 5 minutes: the orderly stop
// ends at the end of the grace period and reports the mail as not delivered.
TEST(DaemonEndToEnd, ShutdownWaitsForANotificationInFlightUnlessSignalledAgain)
{
    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    SilentServer silent;
    const std::string settings = "ActiveMQURI=" + brokerUri + "\nActiveMQTopicName=" + topic + "\n"
                                 "EMailNotificationTimeout=1\nEMailNotificationServerName=127.0.0.1\n"
                                 "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n"
                                 "EMailNotificationServerPort=" + std::to_string(silent.port()) + "\n";
    for (bool signalAgain : {false, true}) {
        SCOPED_TRACE(signalAgain ? "second signal" : "orderly stop");
        auto daemon = startDaemon(dir, settings, {});
        ASSERT_TRUE(daemon->waitForOutput("Starting Pharolux daemon...", 60s)) << daemon->standardError();
        ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm(signalAgain ? "det:b" : "det:a", "MAJOR")}), "");
        // The server never greets: the e-mail thread waits for it.
        ASSERT_TRUE(daemon->waitForOutput("Sending alarm notification by e-mail!", 30s));
        const auto stopped = std::chrono::steady_clock::now();
        daemon->sendSignal(SIGTERM);
        ASSERT_TRUE(daemon->waitForOutput("Stopping Pharolux daemon...", 10s));
        if (signalAgain)
            daemon->sendSignal(SIGINT);
        const int status = daemon->waitForExit(30s);
        const auto took = std::chrono::steady_clock::now() - stopped;
        const std::string errors = daemon->standardError();
        if (signalAgain) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
            EXPECT_LT(took, 8s);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // The grace period is 10 s, counted from a little after the signal.
            EXPECT_GE(took, 8s);
            EXPECT_LT(took, 25s);
            EXPECT_NE(errors.find("E-mail not delivered before stopping. It listed: det:a\n"), std::string::npos) << errors;
            EXPECT_NE(errors.find("Stopping while an e-mail is still stuck in a server call.\n"), std::string::npos)
                << errors;
        }
        EXPECT_EQ(errors.find("Exception in e-mail sending procedure"), std::string::npos) << errors;
    }
}

// The settings check waits for a relay that pauses before it greets (as some
// do against spam) as long as the daemon would, and finds it working.
TEST(DaemonEndToEnd, CheckWaitsForARelayThatGreetsLate)
{
    TempDir dir;
    const auto step = [](const char* kind, const char* text) { return QJsonArray{kind, text}; };
    ScriptedServer relay(QJsonArray{QJsonArray{"sleep", 7000}, step("send", "220 slow.example.org ESMTP\r\n"),
                                    QJsonArray{"read"}, step("send", "250 slow.example.org\r\n"), QJsonArray{"read"},
                                    step("send", "221 bye\r\n")});
    TempDir::writeFile(dir.file("pharolux.ini"),
                       "[ActiveMQConnectivity]\nActiveMQURI=tcp://127.0.0.1:" + std::to_string(freePort()) + "\n"
                       "EMailNotificationTimeout=5\nEMailNotificationServerName=127.0.0.1\n"
                       "EMailNotificationServerPort=" + std::to_string(relay.port()) + "\n"
                       "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=oncall@example.org\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["LC_ALL"] = "C";
    const auto before = std::chrono::steady_clock::now();
    const ChildProcess::Outcome outcome = ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, options, 120s);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 7s);
    EXPECT_NE(outcome.out.find("\nE-mail: OK (127.0.0.1:" + std::to_string(relay.port()) + ")\n"), std::string::npos)
        << outcome.out << outcome.err;
    // No broker there: that part fails, and the check as a whole with it.
    EXPECT_NE(outcome.out.find("\nBroker: FAILED"), std::string::npos) << outcome.out;
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 1) << outcome.status;
    const std::vector<std::string> received = relay.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], "QUIT\r\n");
}
