// Two daemons on two "hosts" (directories of their own) form a redundant
// pair through the broker: exactly one leads and mails, the other stands by
// with a warm map and takes over when the leader dies or hangs. Every
// outside part is real: the broker, the alarm server (a Java publisher) and
// an SMTP server.

#include "brokerprocess.h"
#include "childprocess.h"
#include "cuttableproxy.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <csignal>
#include <map>
#include <set>
#include <sys/stat.h>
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

const std::string leading = "Leading the pair; partner: ";
const std::string standingBy = "Standing by for ";

// One instance of the pair: its settings and state in a directory of its own.
class Instance
{
public:
    Instance(const TempDir& dir, std::string name)
        : dir(dir)
        , name(std::move(name))
    {
    }

    void write(const std::string& settings)
    {
        TempDir::writeFile(dir.file(name + ".ini"),
                           "[ActiveMQConnectivity]\nPairInstanceName=" + name + "\n" + settings);
    }

    // On a session bus of its own, where one is given.
    std::unique_ptr<ChildProcess> start(const std::string& busAddress = std::string()) const
    {
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file(name + ".ini");
        options.setEnvironment["HOME"] = dir.file(name);
        options.setEnvironment["XDG_STATE_HOME"] = dir.file(name + "-state");
        options.setEnvironment["LC_ALL"] = "C";
        if (busAddress.empty())
            options.unsetEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS");
        else
            options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
        return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    }

    static void stop(ChildProcess& daemon)
    {
        daemon.sendSignal(SIGTERM);
        EXPECT_EQ(exitCode(daemon.waitForExit(30s)), 0) << daemon.standardError();
    }

private:
    const TempDir& dir;
    const std::string name;
};

std::string pairSettings(const std::string& uri, const std::string& topic, const std::string& queue, int smtpPort,
                         const std::string& extra = std::string())
{
    return "ActiveMQURI=" + uri + "\nActiveMQTopicName=" + topic + "\nPairQueueName=" + queue
           + "\nEMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=operators@example.org\n"
             "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
           + std::to_string(smtpPort) + "\n" + extra;
}

// Waits until one of the two says it leads (with its partner known) and the
// other stands by for it; the leader's index, or -1.
int elected(ChildProcess& a, ChildProcess& b, const std::string& nameA, const std::string& nameB,
            std::chrono::milliseconds timeout)
{
    int leader = -1;
    waitUntil([&] {
        if (a.standardOutput().find(leading + nameB) != std::string::npos
            && b.standardOutput().find(standingBy + nameA) != std::string::npos)
            leader = 0;
        else if (b.standardOutput().find(leading + nameA) != std::string::npos
                 && a.standardOutput().find(standingBy + nameB) != std::string::npos)
            leader = 1;
        return leader != -1;
    }, timeout);
    return leader;
}

} // namespace

// Settings where a hung leader could still lead after the broker elected
// another are refused at the start, with the reason.
TEST(DaemonPair, ALeaseLongerThanTheBrokersInactivityDurationIsRefused)
{
    TempDir dir;
    Instance a(dir, "host-a");
    a.write(pairSettings(SharedBroker::tcpUri() + "?wireFormat.maxInactivityDuration=3000",
                         SharedBroker::uniqueName("ALARM"), SharedBroker::uniqueName("LEADER"), 25,
                         "PairLeaseTime=5000\n"));
    auto daemon = a.start();
    EXPECT_EQ(exitCode(daemon->waitForExit(30s)), 1);
    EXPECT_NE(daemon->standardError().find("must be shorter than the broker's inactivity duration of 3000 ms"),
              std::string::npos)
        << daemon->standardError();
}

// Started at the same moment, again and again: exactly one leads each time,
// and the other stands by for it. One alarm gives one mail.
TEST(DaemonPair, StartedTogetherExactlyOneLeadsAndOneAlarmIsMailedOnce)
{
    TempDir dir;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    const std::string topic = SharedBroker::uniqueName("ALARM");
    const std::string queue = SharedBroker::uniqueName("LEADER");
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string settings = pairSettings(SharedBroker::tcpUri(), topic, queue, smtp.port(),
                                              "EMailNotificationTimeout=2\n");
    a.write(settings);
    b.write(settings);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto first = a.start();
        auto second = b.start();
        const int leader = elected(*first, *second, "host-a", "host-b", 30s);
        ASSERT_NE(leader, -1) << first->standardOutput() << second->standardOutput();
        // Neither ever said the other thing.
        EXPECT_EQ((leader == 0 ? second : first)->standardOutput().find(leading), std::string::npos);
        if (round == 0) {
            // The check hears who leads and who stands by.
            ChildProcess::Options options;
            options.setEnvironment["PHAROLUXCONFIG"] = dir.file("host-a.ini");
            options.setEnvironment["LC_ALL"] = "C";
            options.unsetEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS");
            const auto check = ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, options, 60s);
            const std::string leaderName = leader == 0 ? "host-a" : "host-b";
            const std::string standbyName = leader == 0 ? "host-b" : "host-a";
            EXPECT_NE(check.out.find("Pair: OK (this instance: host-a, queue " + queue + ", lease 10000 ms; "),
                      std::string::npos)
                << check.out;
            EXPECT_NE(check.out.find(leaderName + " leads, last heard "), std::string::npos) << check.out;
            EXPECT_NE(check.out.find(standbyName + " stands by, last heard "), std::string::npos) << check.out;
            ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm("det:hv", "MAJOR")}), "");
            ASSERT_TRUE(smtp.waitForMessages(1, 30s));
            std::this_thread::sleep_for(4s);
            EXPECT_EQ(smtp.messageFiles().size(), 1u) << "told twice";
            ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm("det:hv", "OK")}), "");
        }
        Instance::stop(*first);
        Instance::stop(*second);
    }
    EXPECT_EQ(smtp.messageFiles().size(), 1u);
}

// The leader killed while an alarm waits out its delay: the standby leads
// within seconds and mails that alarm once; an alarm mailed before the kill
// is not mailed again.
TEST(DaemonPair, TheLeaderKilledTheStandbyTakesOverAndMailsOnlyWhatNobodyTold)
{
    TempDir dir;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    const std::string topic = SharedBroker::uniqueName("ALARM");
    const std::string queue = SharedBroker::uniqueName("LEADER");
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string settings = pairSettings(SharedBroker::tcpUri(), topic, queue, smtp.port(),
                                              "EMailNotificationTimeout=4\n");
    a.write(settings);
    b.write(settings);
    std::unique_ptr<ChildProcess> daemons[2] = {a.start(), b.start()};
    const int leader = elected(*daemons[0], *daemons[1], "host-a", "host-b", 30s);
    ASSERT_NE(leader, -1);
    ChildProcess& first = *daemons[leader];
    ChildProcess& standby = *daemons[1 - leader];
    const std::string standbyName = leader == 0 ? "host-b" : "host-a";
    const std::string leaderName = leader == 0 ? "host-a" : "host-b";

    // Mailed by the leader, and known to the standby as told.
    ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm("det:hv", "MAJOR")}), "");
    ASSERT_TRUE(smtp.waitForMessages(1, 30s));
    std::this_thread::sleep_for(1s);

    // A second alarm, and the leader dies before its delay is out.
    ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm("det:lv", "MINOR")}), "");
    ASSERT_TRUE(standby.waitForOutput(": Number of active alarms: 2", 10s)) << standby.standardOutput();
    const auto killedAt = std::chrono::steady_clock::now();
    first.sendSignal(SIGKILL);
    first.waitForExit(10s);
    ASSERT_TRUE(standby.waitForOutput(leading, 15s)) << standby.standardOutput() << standby.standardError();
    const auto tookOver = std::chrono::steady_clock::now() - killedAt;
    EXPECT_LT(tookOver, 5s);
    std::cout << "Take-over after SIGKILL: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(tookOver).count() << " ms" << std::endl;

    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << standby.standardError();
    // The partner's loss follows once it has been silent for the lease.
    waitUntil([&] { return smtp.messageFiles().size() >= 3; }, 20s);
    std::this_thread::sleep_for(2s);
    std::vector<std::string> subjects;
    int alarmMails = 0;
    for (const std::string& file : smtp.messageFiles()) {
        const QJsonObject mail = readMail(file);
        subjects.push_back(mail["subject"].toString().toStdString());
        const std::string body = mail["structure"].toObject()["body"].toString().toStdString();
        if (body.find("det:hv") != std::string::npos || body.find("det:lv") != std::string::npos)
            ++alarmMails;
    }
    EXPECT_EQ(alarmMails, 2);
    ASSERT_EQ(subjects.size(), 3u);
    EXPECT_EQ(subjects[2], "Detector Control System Alarm: alarm notifier partner " + leaderName + " is lost");
    const std::string secondBody =
        readMail(smtp.messageFiles()[1])["structure"].toObject()["body"].toString().toStdString();
    EXPECT_NE(secondBody.find("det:lv"), std::string::npos) << secondBody;
    EXPECT_EQ(secondBody.find("det:hv"), std::string::npos) << "told twice: " << secondBody;
    Instance::stop(standby);
    (void)standbyName;
}

// A standby killed and started again: the leader announces its loss once
// and its return once.
TEST(DaemonPair, AStandbyKilledAndStartedAgainIsAnnouncedLostOnceAndBackOnce)
{
    TempDir dir;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    const std::string topic = SharedBroker::uniqueName("ALARM");
    const std::string queue = SharedBroker::uniqueName("LEADER");
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string settings =
        pairSettings(SharedBroker::tcpUri(), topic, queue, smtp.port(), "EMailNotificationTimeout=2\nPairLeaseTime=3000\n");
    a.write(settings);
    b.write(settings);
    auto first = a.start();
    ASSERT_TRUE(first->waitForOutput(leading + "none", 30s)) << first->standardOutput();
    auto second = b.start();
    ASSERT_TRUE(first->waitForOutput(leading + "host-b", 30s)) << first->standardOutput();
    ASSERT_TRUE(second->waitForOutput(standingBy + "host-a", 30s)) << second->standardOutput();

    second->sendSignal(SIGKILL);
    second->waitForExit(10s);
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << first->standardError();
    second = b.start();
    ASSERT_TRUE(second->waitForOutput(standingBy + "host-a", 30s)) << second->standardOutput();
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << first->standardError();
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(smtp.messageFiles().size(), 2u);
    EXPECT_EQ(readMail(smtp.messageFiles()[0])["subject"].toString().toStdString(),
              "Detector Control System Alarm: alarm notifier partner host-b is lost");
    EXPECT_EQ(readMail(smtp.messageFiles()[1])["subject"].toString().toStdString(),
              "Detector Control System Alarm: alarm notifier partner host-b is back");
    Instance::stop(*first);
    Instance::stop(*second);
}

// The leader stopped (a hung host): the standby leads once the broker lets
// go of the silent one; resumed, the old leader finds its lease run out,
// sends nothing and stands by.
TEST(DaemonPair, AHungLeaderIsReplacedAndOnceResumedSendsNothingAndStandsBy)
{
    TempDir dir;
    BrokerProcess::Options brokerOptions;
    brokerOptions.connectorOptions = "wireFormat.maxInactivityDuration=3000";
    BrokerProcess broker(brokerOptions);
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string uri = "failover:(" + broker.tcpUri()
                            + "?wireFormat.maxInactivityDuration=3000)?initialReconnectDelay=100&maxReconnectDelay=1000";
    const std::string settings = pairSettings(uri, "ALARM", "LEADER", smtp.port(),
                                              "EMailNotificationTimeout=3\nPairLeaseTime=2000\n");
    a.write(settings);
    b.write(settings);
    std::unique_ptr<ChildProcess> daemons[2] = {a.start(), b.start()};
    const int leader = elected(*daemons[0], *daemons[1], "host-a", "host-b", 30s);
    ASSERT_NE(leader, -1);
    ChildProcess& first = *daemons[leader];
    ChildProcess& standby = *daemons[1 - leader];
    const std::string leaderName = leader == 0 ? "host-a" : "host-b";
    // Past the broker's first inactivity checks, which wait 10 s.
    std::this_thread::sleep_for(9s);

    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {alarm("det:hv", "MAJOR")}), "");
    ASSERT_TRUE(standby.waitForOutput(": Number of active alarms: 1", 10s));
    const auto stoppedAt = std::chrono::steady_clock::now();
    first.sendSignal(SIGSTOP);
    ASSERT_TRUE(standby.waitForOutput(leading, 30s)) << standby.standardOutput() << standby.standardError();
    const auto tookOver = std::chrono::steady_clock::now() - stoppedAt;
    std::cout << "Take-over after SIGSTOP: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(tookOver).count() << " ms" << std::endl;
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << standby.standardError();

    first.sendSignal(SIGCONT);
    ASSERT_TRUE(first.waitForOutput(standingBy + (leader == 0 ? "host-b" : "host-a"), 30s))
        << first.standardOutput() << first.standardError();
    std::this_thread::sleep_for(5s);
    int alarmMails = 0;
    for (const std::string& file : smtp.messageFiles())
        if (readMail(file)["structure"].toObject()["body"].toString().contains(QStringLiteral("det:hv")))
            ++alarmMails;
    EXPECT_EQ(alarmMails, 1) << "the resumed leader mailed too";
    Instance::stop(first);
    Instance::stop(standby);
    (void)leaderName;
}

// A broker that drops a silent consumer sooner than the lease: the URI's
// settings looked fine, but the agreed duration is the broker's shorter one.
// The instances leave the election, say why, and say that nobody leads.
TEST(DaemonPair, ABrokerThatDropsSilentConsumersWithinTheLeaseElectsNobodyAndItIsSaid)
{
    TempDir dir;
    BrokerProcess::Options brokerOptions;
    brokerOptions.connectorOptions = "wireFormat.maxInactivityDuration=3000";
    BrokerProcess broker(brokerOptions);
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Instance a(dir, "host-a");
    a.write(pairSettings(broker.tcpUri(), "ALARM", "LEADER", smtp.port(),
                         "EMailNotificationTimeout=1\nPairLeaseTime=5000\n"));
    auto daemon = a.start();
    ASSERT_TRUE(daemon->waitForError("is not shorter than the inactivity duration agreed with the broker (3000 ms)",
                                     30s))
        << daemon->standardError();
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon->standardError();
    EXPECT_EQ(readMail(smtp.messageFiles()[0])["subject"].toString().toStdString(),
              "Detector Control System Alarm: alarm notifier no instance of the pair leads");
    EXPECT_EQ(daemon->standardOutput().find(leading), std::string::npos) << daemon->standardOutput();
    Instance::stop(*daemon);
}

// The leader's link to the broker cut (its SMTP server still reachable): it
// stops mailing at once, the standby takes over and mails the alarm that was
// waiting, once; back on the broker, the old leader stands by.
TEST(DaemonPair, TheLeadersLinkCutItStopsMailingAndNothingIsMailedTwiceOverTheCut)
{
    TempDir dir;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    CuttableProxy proxy(SharedBroker::port());
    const std::string topic = SharedBroker::uniqueName("ALARM");
    const std::string queue = SharedBroker::uniqueName("LEADER");
    const std::string options = "?initialReconnectDelay=100&maxReconnectDelay=1000";
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    a.write(pairSettings("failover:(" + proxy.tcpUri() + ")" + options, topic, queue, smtp.port(),
                         "EMailNotificationTimeout=4\n"));
    b.write(pairSettings("failover:(" + SharedBroker::tcpUri() + ")" + options, topic, queue, smtp.port(),
                         "EMailNotificationTimeout=4\n"));
    auto first = a.start();
    ASSERT_TRUE(first->waitForOutput(leading + "none", 30s)) << first->standardOutput();
    auto second = b.start();
    ASSERT_TRUE(second->waitForOutput(standingBy + "host-a", 30s)) << second->standardOutput();

    ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, {alarm("det:hv", "MAJOR")}), "");
    ASSERT_TRUE(first->waitForOutput(": Number of active alarms: 1", 10s));
    ASSERT_TRUE(second->waitForOutput(": Number of active alarms: 1", 10s));
    proxy.cut();
    ASSERT_TRUE(second->waitForOutput(leading, 15s)) << second->standardOutput();
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << second->standardError();
    std::this_thread::sleep_for(6s);
    proxy.restore();
    ASSERT_TRUE(first->waitForOutput(standingBy + "host-b", 30s)) << first->standardOutput() << first->standardError();
    std::this_thread::sleep_for(3s);
    int alarmMails = 0;
    for (const std::string& file : smtp.messageFiles())
        if (readMail(file)["structure"].toObject()["body"].toString().contains(QStringLiteral("det:hv")))
            ++alarmMails;
    EXPECT_EQ(alarmMails, 1) << first->standardOutput() << second->standardOutput();
    Instance::stop(*first);
    Instance::stop(*second);
}

// The broker itself a pair: a master and a slave on one shared store, the
// slave waiting for the store's lock. The master killed, the slave takes
// over, the daemons fail over to it and elect again; the alarm mailed before
// is not mailed again, the one raised after is mailed once.
TEST(DaemonPair, TheMasterBrokerKilledTheDaemonsFailOverElectAgainAndNothingIsToldTwice)
{
    TempDir dir;
    BrokerProcess::Options brokerOptions;
    brokerOptions.sharedStore = dir.file("store");
    BrokerProcess master(brokerOptions);
    ASSERT_TRUE(master.waitUntilListening(60s)) << master.output();
    BrokerProcess slave(brokerOptions);
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string uri = "failover:(" + master.tcpUri() + "," + slave.tcpUri()
                            + ")?initialReconnectDelay=100&maxReconnectDelay=1000";
    const std::string settings = pairSettings(uri, "ALARM", "LEADER", smtp.port(), "EMailNotificationTimeout=2\n");
    a.write(settings);
    b.write(settings);
    std::unique_ptr<ChildProcess> daemons[2] = {a.start(), b.start()};
    ASSERT_NE(elected(*daemons[0], *daemons[1], "host-a", "host-b", 30s), -1);

    ASSERT_EQ(JavaPeer::publish(master.tcpUri(), "ALARM", {alarm("det:hv", "MAJOR")}), "");
    ASSERT_TRUE(smtp.waitForMessages(1, 30s));
    std::this_thread::sleep_for(2s);

    master.sendSignal(SIGKILL);
    ASSERT_TRUE(slave.waitUntilListening(90s)) << slave.output();
    for (auto& daemon : daemons)
        ASSERT_TRUE(daemon->waitForError("The link to the message broker was down from ", 60s))
            << daemon->standardError();
    const int leader = elected(*daemons[0], *daemons[1], "host-a", "host-b", 60s);
    ASSERT_NE(leader, -1) << daemons[0]->standardOutput() << daemons[1]->standardOutput();
    ASSERT_EQ(JavaPeer::publish(slave.tcpUri(), "ALARM", {alarm("det:lv", "MINOR")}), "");
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << daemons[leader]->standardError();
    std::this_thread::sleep_for(5s);
    std::map<std::string, int> mailed;
    for (const std::string& file : smtp.messageFiles()) {
        const QString body = readMail(file)["structure"].toObject()["body"].toString();
        for (const char* pv : {"det:hv", "det:lv"})
            if (body.contains(QLatin1String(pv)))
                ++mailed[pv];
    }
    EXPECT_EQ(mailed["det:hv"], 1);
    EXPECT_EQ(mailed["det:lv"], 1);
    EXPECT_EQ(smtp.messageFiles().size(), 2u);
    for (auto& daemon : daemons)
        Instance::stop(*daemon);
}

// With the broker gone nobody can lead: each host announces its own
// blindness by mail, with its name, and its end once the broker is back.
TEST(DaemonPair, WithTheBrokerGoneEachHostAnnouncesItsOwnBlindnessAndItsEnd)
{
    TempDir dir;
    BrokerProcess broker;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string settings =
        pairSettings("failover:(" + broker.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=1000", "ALARM",
                     "LEADER", smtp.port(), "EMailNotificationTimeout=2\nBlindnessAlertTimeout=3\n");
    a.write(settings);
    b.write(settings);
    std::unique_ptr<ChildProcess> daemons[2] = {a.start(), b.start()};
    ASSERT_NE(elected(*daemons[0], *daemons[1], "host-a", "host-b", 30s), -1);
    // The alarm server's idle messages keep the topic from falling silent.
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {"map:TEXT=IDLE"}), "");

    broker.stop();
    ASSERT_TRUE(smtp.waitForMessages(2, 30s)) << daemons[0]->standardError() << daemons[1]->standardError();
    broker.start();
    // Sight comes back with the first message over the link that is back.
    for (auto& daemon : daemons)
        ASSERT_TRUE(daemon->waitForError("The link to the message broker was down from ", 60s))
            << daemon->standardError();
    // As the alarm server does, an idle message every second, until the test
    // has looked: one sent while a subscription is still on its way back
    // reaches nobody, and a topic left silent for the timeout is a blindness
    // of its own.
    std::vector<std::string> arguments = {broker.tcpUri(), "", "", "ALARM"};
    for (int second = 0; second < 60; ++second) {
        arguments.push_back("map:TEXT=IDLE");
        arguments.push_back("sleep:1000");
    }
    const std::unique_ptr<ChildProcess> alarmServer = JavaPeer::start("AlarmPublisher", arguments);
    ASSERT_TRUE(smtp.waitForMessages(4, 40s)) << daemons[0]->standardError() << daemons[1]->standardError()
                                              << alarmServer->standardError();
    std::this_thread::sleep_for(3s);
    std::multiset<std::string> subjects;
    for (const std::string& file : smtp.messageFiles())
        subjects.insert(readMail(file)["subject"].toString().toStdString());
    const std::multiset<std::string> expected = {
        "Detector Control System Alarm: alarm notifier is blind (host-a)",
        "Detector Control System Alarm: alarm notifier is blind (host-b)",
        "Detector Control System Alarm: alarm notifier sees again (host-a)",
        "Detector Control System Alarm: alarm notifier sees again (host-b)"};
    EXPECT_EQ(subjects, expected) << daemons[0]->standardOutput() << daemons[0]->standardError()
                                  << daemons[1]->standardOutput() << daemons[1]->standardError();
    for (auto& daemon : daemons)
        Instance::stop(*daemon);
}

// Asked on each host's own session bus, a test alert mails only from the
// leader; the standby says who mails instead, and the role is in the status.
TEST(DaemonPair, ATestAlertMailsFromTheLeaderAlone)
{
    TempDir dir;
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    Instance a(dir, "host-a");
    Instance b(dir, "host-b");
    const std::string settings =
        pairSettings(SharedBroker::tcpUri(), SharedBroker::uniqueName("ALARM"), SharedBroker::uniqueName("LEADER"),
                     smtp.port(), "EMailNotificationTimeout=2\n");
    a.write(settings);
    b.write(settings);
    mkdir(dir.file("bus-a").c_str(), 0700);
    mkdir(dir.file("bus-b").c_str(), 0700);
    PrivateSessionBus busA(dir.file("bus-a"));
    PrivateSessionBus busB(dir.file("bus-b"));
    std::unique_ptr<ChildProcess> daemons[2] = {a.start(busA.address()), b.start(busB.address())};
    const int leader = elected(*daemons[0], *daemons[1], "host-a", "host-b", 30s);
    ASSERT_NE(leader, -1) << daemons[0]->standardOutput() << daemons[1]->standardOutput();
    const std::string names[2] = {"host-a", "host-b"};
    const std::string addresses[2] = {busA.address(), busB.address()};
    const auto ask = [&addresses](int instance, const std::vector<std::string>& call) {
        ChildProcess::Options options;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = addresses[instance];
        std::vector<std::string> argv = {"/usr/bin/busctl", "--user", "--timeout=60"};
        argv.insert(argv.end(), call.begin(), call.end());
        ChildProcess busctl(argv, options);
        EXPECT_EQ(busctl.waitForExit(90s), 0) << busctl.standardError();
        return busctl.standardOutput();
    };
    const std::string object[] = {"org.pharolux.Daemon", "/org/pharolux/Daemon", "org.pharolux.Daemon1"};
    const int standby = 1 - leader;
    for (const PrivateSessionBus* bus : {&busA, &busB})
        ASSERT_TRUE(bus->waitForName("org.pharolux.Daemon", 30s));

    const std::string skipped =
        ask(standby, {"call", object[0], object[1], object[2], "SendTest", "as", "1", "email"});
    EXPECT_EQ(skipped, "a(sss) 1 \"email\" \"skipped\" \"" + names[leader] + " leads the pair and mails; "
                           + names[standby] + " stands by\"\n");
    EXPECT_EQ(ask(standby, {"get-property", object[0], object[1], object[2], "PairRole"}), "s \"standing by\"\n");
    EXPECT_EQ(ask(leader, {"get-property", object[0], object[1], object[2], "PairRole"}), "s \"leading\"\n");
    const std::string sent = ask(leader, {"call", object[0], object[1], object[2], "SendTest", "as", "1", "email"});
    EXPECT_EQ(sent, "a(sss) 1 \"email\" \"ok\" \"accepted by the server for operators@example.org\"\n");
    ASSERT_TRUE(smtp.waitForMessages(1, 10s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(smtp.messageFiles().size(), 1u);
    const std::string text = ask(standby, {"call", object[0], object[1], object[2], "GetStatusText"});
    EXPECT_NE(text.find("Pair: " + names[standby] + " standing by; " + names[leader] + " leads"), std::string::npos)
        << text;
    for (auto& daemon : daemons)
        Instance::stop(*daemon);
}
