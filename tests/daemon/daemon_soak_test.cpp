// pharolux-daemon under steady traffic for a while: a real broker and the
// Java publisher raising and clearing PVs; the daemon's memory must not keep
// growing once it has warmed up. A bound on memory, not on speed: the bound
// is generous and nothing here is timed.

#include "childprocess.h"
#include "javapeer.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Resident set size of a process in kB; 0 once it is gone.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

TEST(DaemonSoak, MemoryStaysBoundedWhilePVsAreRaisedAndCleared)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("SOAK");
    TempDir dir;
    const std::string config = dir.file("pharolux.ini");
    TempDir::writeFile(config, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + broker
                                   + ")\nActiveMQTopicName=" + topic + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = config;
    options.setEnvironment["HOME"] = dir.path();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    ASSERT_TRUE(daemon.waitForOutput(": No alarms active.", 60s)) << daemon.standardError();

    // 120,000 messages over 500 PVs, each raised and cleared in turn 120
    // times: the last round clears them all. What counts is the number of
    // messages, not the time they take: 2000 a second for a minute.
    const int seconds = 60;
    auto publisher = JavaPeer::start("SteadyPublisher", {broker, topic, "2000", std::to_string(seconds), "500"});
    ASSERT_TRUE(publisher->waitForOutput("steady start", 60s)) << publisher->standardError();

    // Warm-up, the first 30,000 messages: the allocator's arenas, the queues
    // and the map reach their working size.
    std::this_thread::sleep_for(15s);
    long warm = 0;
    for (int sample = 0; sample < 3; ++sample) {
        warm = std::max(warm, residentKb(daemon.pid()));
        std::this_thread::sleep_for(1s);
    }
    ASSERT_GT(warm, 0);
    long most = warm;
    while (publisher->running()) {
        most = std::max(most, residentKb(daemon.pid()));
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(publisher->waitForOutput("steady sent", 5s)) << publisher->standardError();

    std::cout << "RSS after warm-up " << warm << " kB, at most " << most << " kB afterwards" << std::endl;
    // A leak of even a hundred bytes a message would pass the bound within the
    // run; the working set itself moves by far less.
    EXPECT_LE(most, warm + 8 * 1024) << "RSS after warm-up " << warm << " kB, at most " << most << " kB";
    EXPECT_TRUE(daemon.running()) << daemon.standardError();
    const std::string output = daemon.standardOutput();
    EXPECT_NE(output.find(": Number of active alarms: "), std::string::npos) << output;
    const int clear = countOccurrences(output, ": No alarms active.");
    EXPECT_TRUE(daemon.waitForOutput(": No alarms active.", 60s, clear + 1)) << daemon.standardOutput();

    daemon.sendSignal(SIGTERM);
    const int status = daemon.waitForExit(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
