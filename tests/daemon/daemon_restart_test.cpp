// What pharolux-daemon must not forget when it is restarted, whether by an
// operator, by the service manager after the broker was lost, or after a
// kill: how long the broker has been away, the notices no server has taken
// yet; and a second daemon on the same settings must leave the first alone.
// Every outside part is real: the broker, the alarm server (a Java
// publisher) and an SMTP server.

#include "brokerprocess.h"
#include "childprocess.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <csignal>
#include <sys/wait.h>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

std::string subjectOf(SmtpServerProcess& smtp, std::size_t index)
{
    return readMail(smtp.messageFiles().at(index))["subject"].toString().toStdString();
}

const std::string blindSubject = "Detector Control System Alarm: alarm notifier is blind";
const std::string seeingSubject = "Detector Control System Alarm: alarm notifier sees again";
const std::string allClearSubject = "Detector Control System Alarm: all clear";

// A daemon's settings file and surroundings in a directory of its own.
class Daemons
{
public:
    explicit Daemons(const TempDir& dir)
        : dir(dir)
    {
    }

    void write(const std::string& settings)
    {
        TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\n" + settings);
    }

    std::unique_ptr<ChildProcess> start()
    {
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["HOME"] = dir.path();
        options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
        options.setEnvironment["LC_ALL"] = "C";
        options.unsetEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS");
        return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    }

    static void stop(ChildProcess& daemon)
    {
        daemon.sendSignal(SIGTERM);
        EXPECT_EQ(exitCode(daemon.waitForExit(30s)), 0) << daemon.standardError();
    }

private:
    const TempDir& dir;
};

std::string mailSettings(int port)
{
    return "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n"
           "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
        + std::to_string(port) + "\n";
}

} // namespace

// The service manager restarts a daemon whose broker is lost for good; each
// run lives a moment. The broker's absence counts across the runs: it is
// announced once the timeout has run out in all, once, and its return once.
TEST(DaemonRestart, ABrokerThatStaysAwayThroughRestartsIsAnnouncedOnceAndItsReturnOnce)
{
    TempDir dir;
    BrokerProcess broker;
    broker.stop();
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Daemons daemons(dir);
    daemons.write("ActiveMQURI=" + broker.tcpUri() + "\nActiveMQTopicName=ALARM\nBlindnessAlertTimeout=5\n"
                  "EMailNotificationTimeout=1\n" + mailSettings(smtp.port()));

    const auto began = std::chrono::steady_clock::now();
    int runs = 0;
    std::string errors;
    // About as often as systemd restarts it (RestartSec=1), for twice the
    // timeout, in runs far shorter than it. (A shorter timeout would take
    // the quiet topic at the end for blindness again.)
    while (std::chrono::steady_clock::now() - began < 10s) {
        auto daemon = daemons.start();
        EXPECT_EQ(exitCode(daemon->waitForExit(30s)), 1) << daemon->standardError();
        errors += daemon->standardError();
        ++runs;
        std::this_thread::sleep_for(1s);
    }
    EXPECT_GE(runs, 4);
    ASSERT_TRUE(smtp.waitForMessages(1, 10s)) << errors;
    EXPECT_EQ(subjectOf(smtp, 0), blindSubject);
    EXPECT_EQ(countOccurrences(errors, "The daemon is blind: its link to the message broker has been down since "), 1)
        << errors;

    // The broker is back: the next run sees the alarm server and says so, once.
    broker.start();
    auto daemon = daemons.start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {"map:TEXT=IDLE"}), "");
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << daemon->standardError();
    EXPECT_EQ(subjectOf(smtp, 1), seeingSubject);
    EXPECT_NE(daemon->standardError().find("The daemon sees the alarms again; it was blind since "), std::string::npos)
        << daemon->standardError();
    std::this_thread::sleep_for(3s);
    Daemons::stop(*daemon);
    EXPECT_EQ(smtp.messageFiles().size(), 2u);
}

// An all-clear that no server had taken when the daemon stopped goes out
// after the restart, without a durable subscription too.
TEST(DaemonRestart, AnAllClearStillWaitingAtTheStopGoesOutAfterTheRestart)
{
    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    auto first = std::make_unique<SmtpServerProcess>(dir.file("mail1"), SmtpServerProcess::Options());
    Daemons daemons(dir);
    const std::string common = "ActiveMQURI=failover:(" + brokerUri + ")\nActiveMQTopicName=" + topic + "\n"
                               "EMailNotificationTimeout=1\nAllClearEMail=true\n";
    daemons.write(common + mailSettings(first->port()));
    auto daemon = daemons.start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:a", "MAJOR")}), "");
    ASSERT_TRUE(first->waitForMessages(1, 30s)) << daemon->standardError();

    // The mail server goes; the alarm is acknowledged: the all-clear waits.
    first.reset();
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:a", "MAJOR_ACK")}), "");
    ASSERT_TRUE(daemon->waitForError("E-mail not delivered, trying again in 30 s.", 30s)) << daemon->standardError();
    Daemons::stop(*daemon);
    EXPECT_NE(daemon->standardError().find("E-mail not delivered before stopping: " + allClearSubject),
              std::string::npos)
        << daemon->standardError();

    // Restarted with a mail server that works.
    SmtpServerProcess second(dir.file("mail2"), SmtpServerProcess::Options());
    daemons.write(common + mailSettings(second.port()));
    daemon = daemons.start();
    EXPECT_TRUE(daemon->waitForOutput("1 notice(s) not yet delivered.", 30s)) << daemon->standardOutput();
    ASSERT_TRUE(second.waitForMessages(1, 30s)) << daemon->standardError();
    EXPECT_EQ(subjectOf(second, 0), allClearSubject);
    const QJsonObject mail = readMail(second.messageFiles().at(0));
    EXPECT_NE(mail["structure"].toObject()["body"].toString().indexOf("det:a"), -1);
    std::this_thread::sleep_for(2s);
    Daemons::stop(*daemon);
    EXPECT_EQ(second.messageFiles().size(), 1u);

    // Told: the next run has nothing left to tell.
    daemon = daemons.start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    std::this_thread::sleep_for(2s);
    Daemons::stop(*daemon);
    EXPECT_EQ(second.messageFiles().size(), 1u);
}

// A second daemon started on the same settings by mistake (the service, and
// a daemon started by hand beside it) refuses to start and leaves the first
// one and its state alone.
TEST(DaemonRestart, ASecondDaemonOnTheSameStateRefusesToStartAndLeavesTheFirstAlone)
{
    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    Daemons daemons(dir);
    daemons.write("ActiveMQURI=failover:(" + brokerUri + ")\nActiveMQTopicName=" + topic + "\n"
                  "ActiveMQClientID=" + SharedBroker::uniqueName("pharolux-one") + "\n"
                  "ActiveMQSubscriptionName=alarms\n");
    auto daemon = daemons.start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:a", "MAJOR")}), "");
    ASSERT_TRUE(daemon->waitForOutput(": Number of active alarms: 1", 30s));
    // The state and its lock, once the watcher has saved the alarm.
    const std::string stateDirectory = dir.file("state/pharolux");
    std::vector<std::string> files;
    std::string saved;
    const bool isSaved = waitUntil([&] {
        files = TempDir::filesIn(stateDirectory);
        std::sort(files.begin(), files.end());
        saved = files.size() == 2 ? TempDir::readFile(stateDirectory + "/" + files[0]) : std::string();
        return saved.find("alarm det:a ") != std::string::npos;
    }, 30s);
    ASSERT_TRUE(isSaved) << saved;
    ASSERT_EQ(files.size(), 2u);
    const std::string stateFile = stateDirectory + "/" + files[0];

    auto second = daemons.start();
    EXPECT_EQ(exitCode(second->waitForExit(30s)), 1) << second->standardError();
    EXPECT_NE(second->standardError().find("Another Pharolux daemon (process " + std::to_string(daemon->pid())
                                           + ") already runs on the same settings"),
              std::string::npos)
        << second->standardError();
    EXPECT_EQ(second->standardOutput().find("Starting Pharolux daemon"), std::string::npos);
    EXPECT_EQ(TempDir::readFile(stateFile), saved);
    EXPECT_EQ(TempDir::filesIn(stateDirectory).size(), 2u);

    // The first goes on as before.
    EXPECT_TRUE(daemon->running());
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:b", "MAJOR")}), "");
    EXPECT_TRUE(daemon->waitForOutput(": Number of active alarms: 2", 30s));
    Daemons::stop(*daemon);
    EXPECT_EQ(daemon->standardError(), "");
}

// Under a durable subscription a message is let go of by the broker only
// once the saved state holds it: a daemon killed right after each alarm
// (SIGKILL, the OOM killer, a power cut) loses none, and mails each. (A kill
// in the milliseconds between a server's taking a mail and the save that
// follows at once would have it mailed again: at least once, never lost.)
TEST(DaemonRestart, UnderADurableSubscriptionAKillRightAfterAnAlarmLosesNothing)
{
    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Daemons daemons(dir);
    daemons.write("ActiveMQURI=failover:(" + brokerUri + ")?initialReconnectDelay=100\nActiveMQTopicName=" + topic + "\n"
                  "ActiveMQClientID=" + SharedBroker::uniqueName("pharolux-kill") + "\n"
                  "ActiveMQSubscriptionName=alarms\nEMailNotificationTimeout=3\n"
                  + mailSettings(smtp.port()));
    auto daemon = daemons.start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    const int alarms = 5;
    for (int n = 1; n <= alarms; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:" + std::to_string(n), "MAJOR")}), "");
        std::this_thread::sleep_for(200ms);
        daemon->sendSignal(SIGKILL);
        daemon->waitForExit(10s);
        daemon = daemons.start();
        ASSERT_TRUE(daemon->waitForOutput(": Number of active alarms: " + std::to_string(n), 60s))
            << daemon->standardOutput() << daemon->standardError();
    }
    // Each alarm mailed.
    const auto listed = [&smtp] {
        std::string text;
        for (const std::string& file : smtp.messageFiles())
            text += readMail(file)["structure"].toObject()["body"].toString().toStdString();
        return text;
    };
    for (int n = 1; n <= alarms; ++n) {
        const std::string line = "det:" + std::to_string(n) + "\r\n";
        for (int wait = 0; wait < 100 && listed().find(line) == std::string::npos; ++wait)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(listed().find(line), std::string::npos) << listed();
    }
    Daemons::stop(*daemon);
}
