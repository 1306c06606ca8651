// pharolux-daemon end to end: a real broker, the Java publisher as alarm
// server, and the daemon's status line.

#include "brokerprocess.h"
#include "childprocess.h"
#include "javapeer.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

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

    const int quietLines = countOccurrences(daemon->standardOutput(), ": No alarms active.");
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {alarm("MAJOR_ACK")}, "alarm", "secret"), "");
    EXPECT_TRUE(daemon->waitForOutput(": No alarms active.", 30s, quietLines + 1)) << daemon->standardOutput();

    daemon->sendSignal(SIGTERM);
    const int status = daemon->waitForExit(30s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(daemon->waitForOutput(": Stopping Pharolux daemon...", 5s));
}

TEST(DaemonIntake, RefusedLoginEndsTheDaemonAtStart)
{
    BrokerProcess broker("alarm", "secret");
    TempDir dir;
    auto daemon = startDaemon(dir, "failover:(" + broker.tcpUri() + ")", "alarm", "wrong");
    const int status = daemon->waitForExit(60s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string errors = daemon->standardError();
    EXPECT_NE(errors.find("Cannot create CMS connection!\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("User name [alarm] or password is invalid."), std::string::npos) << errors;
    EXPECT_NE(errors.find("java.lang.SecurityException"), std::string::npos) << errors;
    EXPECT_EQ(daemon->standardOutput().find("Starting Pharolux daemon"), std::string::npos);
}
