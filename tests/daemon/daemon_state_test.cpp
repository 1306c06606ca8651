// pharolux-daemon under a durable subscription across a cut link, a restart
// and a quiet topic, with every outside part real: the broker behind a proxy
// that can cut the link, an alarm server that publishes idle messages, an
// SMTP server and a notification server on a private session bus.

#include "childprocess.h"
#include "cuttableproxy.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// The fields are parted by '|' and not escaped, so a PV or severity must not contain one. Sent
// again with MAJOR_ACK, the same PV counts as acknowledged.
std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// The alarm server's idle messages, one a second for a few minutes.
std::unique_ptr<ChildProcess> idleAlarmServer(const std::string& brokerUri, const std::string& topic)
{
    std::vector<std::string> arguments = {brokerUri, "", "", topic};
    // 300 rounds of a message and a pause of 1000 ms last about five minutes. The test has to be
    // past its need for a lively topic by then, and the pause must stay below the
    // BlindnessAlertTimeout of 4 that it sets.
    for (int i = 0; i < 300; ++i) {
        arguments.push_back("map:TEXT=IDLE");
        arguments.push_back("sleep:1000");
    }
    return JavaPeer::start("AlarmPublisher", arguments);
}

// A process that did not exit by itself gives a number far from any exit code that still holds the
// raw status: killed by signal 9, it gives -1009.
int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}


struct Mail
{
    std::string subject;
    std::string body;
};

// The index counts mails from 0 in the order of messageFiles(). at() throws when that mail is not
// there, so callers first wait for at least index + 1 messages. Line ends become plain \n, which
// listed() relies on to find blank lines.
Mail mailAt(SmtpServerProcess& smtp, std::size_t index)
{
    const QJsonObject mail = readMail(smtp.messageFiles().at(index));
    QString body = mail["structure"].toObject()["body"].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return {mail["subject"].toString().toStdString(), body.toStdString()};
}

// The PV lines of an alarm mail.
std::string listed(const Mail& mail)
{
    // A body with "triggered an alarm:", a blank line, det:a, det:b, a blank line and "Please
    // remember" gives "det:a\ndet:b". Without the intro the result is a text that equals no PV
    // list, so the comparison fails readably.
    const std::string intro = "triggered an alarm:\n\n";
    const std::size_t start = mail.body.find(intro);
    if (start == std::string::npos)
        return "(no alarm list)";
    const std::size_t from = start + intro.size();
    // If the closing words are missing, find() gives npos and the count becomes huge; substr()
    // then takes the rest of the body.
    return mail.body.substr(from, mail.body.find("\n\nPlease remember") - from);
}

const std::string blindSubject = "Detector Control System Alarm: alarm notifier is blind";
const std::string seeingSubject = "Detector Control System Alarm: alarm notifier sees again";

} // namespace

TEST(DaemonState, UnderADurableSubscriptionNothingIsForgottenOrToldTwiceAndBlindnessIsAnnounced)
{
    TempDir dir;
    const std::string topic = SharedBroker::uniqueName("ALARM");
    // Only the daemon connects through the proxy. The publisher and the idle alarm server go
    // straight to the broker, so a cut blinds the daemon while alarms go on changing.
    CuttableProxy proxy(SharedBroker::port());
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess notifications({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    ASSERT_TRUE(notifications.waitForOutput("ready", 30s));
    auto idle = idleAlarmServer(SharedBroker::tcpUri(), topic);

    const std::string settings = dir.file("pharolux.ini");
    // Client ID and subscription name together make the subscription durable: the broker keeps
    // messages for it while the daemon is away. They stay the same over all restarts, because this
    // file is not written again. The short reconnect delays let the daemon return soon after the
    // proxy is restored.
    TempDir::writeFile(settings, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + proxy.tcpUri()
                                     + ")?initialReconnectDelay=100&maxReconnectDelay=1000\n"
                                       "ActiveMQTopicName=" + topic + "\nActiveMQClientID=" + SharedBroker::uniqueName("pharolux-state") + "\n"
                                       "ActiveMQSubscriptionName=alarms\nBlindnessAlertTimeout=4\n"
                                       "EMailNotificationTimeout=1\nDesktopNotificationTimeout=1\n"
                                       "EMailNotificationFrom=pharolux@example.org\n"
                                       "EMailNotificationTo=operators@example.org\n"
                                       "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
                                     + std::to_string(smtp.port()) + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = settings;
    options.setEnvironment["HOME"] = dir.path();
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["LC_ALL"] = "C";
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // Each start uses the same options, so a restarted daemon finds the state that the one before
    // it saved.
    const auto start = [&] {
        return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    };
    // Waits for the exit, so the saved state can be read afterwards and the next daemon does not
    // meet this one on the same client ID.
    const auto stop = [](ChildProcess& daemon) {
        daemon.sendSignal(SIGTERM);
        EXPECT_EQ(exitCode(daemon.waitForExit(30s)), 0) << daemon.standardError();
    };
    // A failed ASSERT_EQ leaves only this lambda, not the test, and it needs a function that
    // returns void.
    const auto publish = [&](const std::vector<std::string>& messages) {
        ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, messages), "");
    };

    auto daemon = start();
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    publish({alarm("det:a", "MAJOR"), alarm("det:b", "MAJOR")});
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon->standardError();
    EXPECT_EQ(listed(mailAt(smtp, 0)), "det:a\ndet:b");

    // The link is cut while det:a is acknowledged and det:c raised.
    proxy.cut();
    // The daemon must have noticed the cut before the changes are published, so that they fall
    // into its blind time.
    ASSERT_TRUE(daemon->waitForError("interrupted", 30s));
    publish({alarm("det:a", "MAJOR_ACK"), alarm("det:c", "MAJOR")});
    // The second mail can only be the one about blindness, for det:c has not reached the daemon.
    // Mail does not go through the proxy and so still works.
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << daemon->standardError();
    const Mail blind = mailAt(smtp, 1);
    EXPECT_EQ(blind.subject, blindSubject);
    EXPECT_NE(blind.body.find("its link to the message broker has been down since"), std::string::npos) << blind.body;
    ASSERT_TRUE(notifications.waitForOutput("summary Alarm notifier is blind urgency 2\n", 10s))
        << daemon->standardError();

    // Back: the kept changes come in, the end is announced, only det:c is new.
    proxy.restore();
    // Two mails are awaited at once, and their order matters: first that the notifier sees again,
    // then the alarm it missed.
    ASSERT_TRUE(smtp.waitForMessages(4, 30s)) << daemon->standardError();
    EXPECT_EQ(mailAt(smtp, 2).subject, seeingSubject);
    EXPECT_NE(mailAt(smtp, 2).body.find("The alarm changes that the message broker kept for it meanwhile have been "
                                        "taken in"),
              std::string::npos)
        << mailAt(smtp, 2).body;
    EXPECT_EQ(listed(mailAt(smtp, 3)), "det:c");
    // det:b, standing since before the cut, and det:c; det:a dropped out through its
    // acknowledgement.
    EXPECT_TRUE(daemon->waitForOutput(": Number of active alarms: 2", 15s));
    ASSERT_TRUE(notifications.waitForOutput("notify Alarm on this/these PV(s):|det:c|", 10s));

    // Stopped: the standing alarms are saved for the owner alone.
    stop(*daemon);
    const std::string stateDirectory = dir.file("state/pharolux");
    std::vector<std::string> files = TempDir::filesIn(stateDirectory);
    // A name sorts before the same name with something added, so the state comes first and its
    // .lock second.
    std::sort(files.begin(), files.end());
    // The state, and the lock that keeps a second daemon off it.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], files[0] + ".lock");
    const std::string stateFile = stateDirectory + "/" + files[0];
    EXPECT_EQ(TempDir::modeOf(stateDirectory), 0700u);
    EXPECT_EQ(TempDir::modeOf(stateFile), 0600u);
    const std::string saved = TempDir::readFile(stateFile);
    // The blank after the PV makes the search match the whole name and not the start of a longer
    // one.
    EXPECT_EQ(saved.find("alarm det:a "), std::string::npos) << saved;
    EXPECT_NE(saved.find("alarm det:b MAJOR HIHI_ALARM "), std::string::npos) << saved;
    EXPECT_NE(saved.find("alarm det:c MAJOR HIHI_ALARM "), std::string::npos) << saved;

    // While it is away det:b is acknowledged and det:d raised; the restarted
    // daemon tells of det:d alone.
    publish({alarm("det:b", "MAJOR_ACK"), alarm("det:d", "MINOR")});
    daemon = start();
    // The two are det:b and det:c as saved; the acknowledgement of det:b is still waiting at the
    // broker.
    EXPECT_TRUE(daemon->waitForOutput("restored: 2 standing alarm(s).", 30s)) << daemon->standardOutput();
    ASSERT_TRUE(smtp.waitForMessages(5, 30s)) << daemon->standardError();
    EXPECT_EQ(listed(mailAt(smtp, 4)), "det:d");
    // det:b has gone and det:d has come, which leaves det:c and det:d.
    EXPECT_TRUE(daemon->waitForOutput(": Number of active alarms: 2", 15s));
    ASSERT_TRUE(notifications.waitForOutput("notify Alarm on this/these PV(s):|det:d|", 10s));

    // The alarm server falls silent: announced; it speaks again: announced.
    idle.reset();
    ASSERT_TRUE(smtp.waitForMessages(6, 30s)) << daemon->standardError();
    EXPECT_EQ(mailAt(smtp, 5).subject, blindSubject);
    EXPECT_NE(mailAt(smtp, 5).body.find("nothing has arrived on the alarm topic \"" + topic + "\" since"), std::string::npos);
    idle = idleAlarmServer(SharedBroker::tcpUri(), topic);
    ASSERT_TRUE(smtp.waitForMessages(7, 30s)) << daemon->standardError();
    EXPECT_EQ(mailAt(smtp, 6).subject, seeingSubject);
    // Time for a surplus mail or notification to turn up before they are counted.
    std::this_thread::sleep_for(3s);
    stop(*daemon);
    // Three alarm lists (det:a with det:b, det:c, det:d), two mails about going blind and two
    // about seeing again.
    EXPECT_EQ(smtp.messageFiles().size(), 7u);
    // Each alarm was shown once, each change of sight once.
    const std::string shown = notifications.standardOutput();
    // The same three groups as in the mails: det:a and det:b share one notification.
    EXPECT_EQ(countOccurrences(shown, "summary Detector Alarm urgency 2\n"), 3) << shown;
    EXPECT_EQ(countOccurrences(shown, "summary Alarm notifier is blind urgency 2\n"), 2) << shown;
    EXPECT_EQ(countOccurrences(shown, "summary Alarm notifier sees again urgency 1\n"), 2) << shown;

    // A state that cannot be read is set aside; the daemon starts without it.
    TempDir::writeFile(stateFile, "garbage\n");
    daemon = start();
    // det:c and det:d stood when the last daemon stopped; with their record unreadable, the new
    // one begins with none.
    EXPECT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    EXPECT_NE(daemon->standardError().find("The saved alarm state " + stateFile + " cannot be used (line 1: not a "
                                           "Pharolux alarm state of version 1 or 2); it is set aside as "
                                           + stateFile + ".unreadable-"),
              std::string::npos)
        << daemon->standardError();
    stop(*daemon);
    // The set-aside file stays in the directory beside the new state and its lock.
    EXPECT_EQ(TempDir::filesIn(stateDirectory).size(), 3u);
}
