// pharolux-daemon and its link to the broker when things go wrong: messages
// that cannot be taken, a broker lost for good, a silent broker, a link cut
// while an alarm is acknowledged.

#include "brokerprocess.h"
#include "childprocess.h"
#include "cuttableproxy.h"
#include "javapeer.h"
#include "rawpublisher.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

const std::string stamp = R"(\d\d\. [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d)";

std::unique_ptr<ChildProcess> startDaemon(const TempDir& dir, const std::string& name, const std::string& uri,
                                          const std::string& extraSettings = "", const std::string& topic = "ALARM")
{
    const std::string config = dir.file(name + ".ini");
    TempDir::writeFile(config, "[ActiveMQConnectivity]\nActiveMQURI=" + uri + "\nActiveMQTopicName=" + topic + "\n"
                                   + extraSettings);
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = config;
    options.setEnvironment["HOME"] = dir.path();
    options.setEnvironment["LC_ALL"] = "C";
    return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
}

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=STATE_ALARM";
}

// The peak resident set of a process, in KiB, from /proc.
long peakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

// An orderly end with status 1: the broker is gone, the daemon said so.
void expectLostForGood(ChildProcess& daemon, std::chrono::seconds within)
{
    const int status = daemon.waitForExit(within);
    EXPECT_EQ(exitCode(status), 1) << status << "\n" << daemon.standardError();
    EXPECT_NE(daemon.standardError().find("The link to the message broker is lost for good"), std::string::npos)
        << daemon.standardError();
    EXPECT_TRUE(std::regex_search(daemon.standardOutput(), std::regex(stamp + ": Stopping Pharolux daemon...\\n$")))
        << daemon.standardOutput();
}

} // namespace

// A publisher's garbage, compression bombs and swollen structures are each
// dropped alone: the alarms behind them are all counted, the link is never
// dropped, and the daemon's memory stays far below what they would inflate to.
TEST(DaemonLink, MessagesThatCannotBeTakenAreDroppedAloneWithinBoundedMemory)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    TempDir dir;
    auto daemon = startDaemon(dir, "bad", "failover:(" + broker + ")", "", topic);
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    const long baseline = peakResidentKiB(daemon->pid());
    {
        RawPublisher raw(broker);
        raw.publishMap(topic, "no zlib stream at all", true);
        raw.publishMap(topic, RawPublisher::alarmBody("pv:one", "MAJOR"), false);
        raw.publishMap(topic, RawPublisher::nullListBomb(100u << 20), true);
        raw.publishMap(topic, RawPublisher::nullListBomb(900u << 10), true);
        openwire::StructurePtr leaf = openwire::DataStructure::create(openwire::Type::BrokerInfo);
        openwire::StructurePtr middle = openwire::DataStructure::create(openwire::Type::BrokerInfo);
        middle->at(4).present = true; // PeerBrokerInfos
        middle->at(4).array.assign(12, leaf);
        openwire::StructurePtr top = openwire::DataStructure::create(openwire::Type::BrokerInfo);
        top->at(4).present = true;
        top->at(4).array.assign(32767, middle); // about 9 MiB of nested empty objects
        raw.publishMap(topic, RawPublisher::alarmBody("pv:nested", "MAJOR"), false, top);
        raw.publishMap(topic, RawPublisher::alarmBody("pv:two", "MINOR"), false);
    }
    ASSERT_EQ(JavaPeer::publish(broker, topic, {alarm("pv:three", "MAJOR")}), "");
    EXPECT_TRUE(daemon->waitForOutput(": Number of active alarms: 3", 30s)) << daemon->standardOutput();
    const long peak = peakResidentKiB(daemon->pid());
    daemon->sendSignal(SIGTERM);
    EXPECT_EQ(exitCode(daemon->waitForExit(30s)), 0);

    const std::string errors = daemon->standardError();
    EXPECT_NE(errors.find("Message from the message broker dropped, the connection stays: compressed body is no "
                          "valid zlib stream"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("interrupted"), std::string::npos) << errors;
    // Without the limits the bomb alone would take gigabytes.
    EXPECT_GT(baseline, 0);
    EXPECT_LT(peak, baseline + 150 * 1024) << "baseline " << baseline << " KiB, peak " << peak << " KiB";
    std::cout << "peak resident set: " << peak << " KiB, " << baseline << " KiB before the messages" << std::endl;
}

TEST(DaemonLink, PlainTcpBrokerKilledEndsTheDaemonWithStatusOne)
{
    BrokerProcess broker;
    TempDir dir;
    auto daemon = startDaemon(dir, "plain", broker.tcpUri());
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    broker.sendSignal(SIGKILL);
    expectLostForGood(*daemon, 30s);
}

// The broker's inactivity monitor is off, so only the daemon's own
// keep-alive can tell that the stopped broker will not answer: within the
// keep-alive interval of silence plus the timeout for the answer. By default
// 10 s and 10 s (uri_test, inactivitymonitor_test); here the shortest the URI
// takes, so that the daemon's exit and its line come within seconds.
TEST(DaemonLink, SilentBrokerWithoutInactivityMonitorIsNoticed)
{
    BrokerProcess broker("", "", "wireFormat.maxInactivityDuration=0");
    TempDir dir;
    auto daemon = startDaemon(dir, "silent", broker.tcpUri() + "?keepAliveInterval=1000&keepAliveTimeout=1500");
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    // Idle links stay up: nothing to wait for but time, well past an
    // interval and a timeout.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(daemon->running());
    broker.sendSignal(SIGSTOP);
    const int status = daemon->waitForExit(60s);
    broker.sendSignal(SIGCONT);
    EXPECT_EQ(exitCode(status), 1) << daemon->standardError();
    EXPECT_NE(daemon->standardError().find("no answer from the message broker within 1500 ms to a keep-alive"),
              std::string::npos)
        << daemon->standardError();
}

// While failover reconnects it says once a minute how long the broker has
// been away; when it gives up the daemon ends with status 1. The minute is
// the product's own (reconnectschedule_test has the line on a fake clock):
// here the attempts, a second apart at least, run out just after it.
TEST(DaemonLink, FailoverGivingUpEndsTheDaemonWithStatusOne)
{
    BrokerProcess broker;
    TempDir dir;
    auto daemon = startDaemon(dir, "giving-up",
                              "failover:(" + broker.tcpUri()
                                  + ")?initialReconnectDelay=1000&useExponentialBackOff=false&maxReconnectAttempts=63");
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 60s)) << daemon->standardError();
    broker.stop();
    EXPECT_TRUE(daemon->waitForError("down for 1 minute; still reconnecting.", 90s)) << daemon->standardError();
    EXPECT_TRUE(daemon->running());
    expectLostForGood(*daemon, 60s);
    EXPECT_EQ(countOccurrences(daemon->standardError(), "still reconnecting."), 1) << daemon->standardError();
}

// An acknowledgement published while the link is cut: without a durable
// subscription the daemon says that it may have missed alarm changes in the
// gap (and the alarm stays); with one, the broker hands the acknowledgement
// over once the link is back, and also what was published while the daemon
// was stopped.
TEST(DaemonLink, AcknowledgementPublishedWhileTheLinkIsCut)
{
    const std::string brokerUri = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    CuttableProxy proxy(SharedBroker::port());
    TempDir dir;
    const std::string uri = "failover:(" + proxy.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=1000";
    const std::string durableSettings = "ActiveMQClientID=" + SharedBroker::uniqueName("pharolux-test")
                                        + "\nActiveMQSubscriptionName=alarms\n";
    auto plain = startDaemon(dir, "plain", uri, "", topic);
    auto durable = startDaemon(dir, "durable", uri, durableSettings, topic);
    ASSERT_TRUE(plain->waitForOutput(": No alarms active.", 60s)) << plain->standardError();
    ASSERT_TRUE(durable->waitForOutput(": No alarms active.", 60s)) << durable->standardError();
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:hv", "MAJOR")}), "");
    ASSERT_TRUE(plain->waitForOutput(": Number of active alarms: 1", 30s));
    ASSERT_TRUE(durable->waitForOutput(": Number of active alarms: 1", 30s));

    proxy.cut();
    ASSERT_TRUE(plain->waitForError("interrupted", 30s));
    ASSERT_TRUE(durable->waitForError("interrupted", 30s));
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:hv", "MAJOR_ACK")}), "");
    std::this_thread::sleep_for(2s);
    proxy.restore();

    EXPECT_TRUE(plain->waitForError("alarm changes in that time may have been missed.", 30s)) << plain->standardError();
    EXPECT_TRUE(std::regex_search(plain->standardError(),
                                  std::regex("The link to the message broker was down from " + stamp + " to " + stamp
                                             + "; alarm changes in that time may have been missed.")))
        << plain->standardError();
    EXPECT_TRUE(durable->waitForError("the alarm changes the broker kept for the durable subscription follow now.", 30s))
        << durable->standardError();
    const int quiet = countOccurrences(durable->standardOutput(), ": No alarms active.");
    EXPECT_TRUE(durable->waitForOutput(": No alarms active.", 15s, quiet + 1)) << durable->standardOutput();
    const int busy = countOccurrences(plain->standardOutput(), ": Number of active alarms: 1");
    EXPECT_TRUE(plain->waitForOutput(": Number of active alarms: 1", 15s, busy + 2));

    // Stopped and started again: what came meanwhile was kept for it.
    durable->sendSignal(SIGTERM);
    EXPECT_EQ(exitCode(durable->waitForExit(30s)), 0);
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:lv", "MINOR")}), "");
    auto restarted = startDaemon(dir, "durable", uri, durableSettings, topic);
    EXPECT_TRUE(restarted->waitForOutput(": Number of active alarms: 1", 60s)) << restarted->standardError();

    for (auto* daemon : {plain.get(), restarted.get()}) {
        daemon->sendSignal(SIGTERM);
        EXPECT_EQ(exitCode(daemon->waitForExit(30s)), 0);
    }
}
