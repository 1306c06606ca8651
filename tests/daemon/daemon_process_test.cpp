/*
 * Runs the pharolux-daemon binary as a child process and checks its output, error text and exit
 * status while it starts, is signalled and stops. The DaemonProcess tests share one directory and
 * settings file aimed at the shared broker; the DaemonStart tests pick the broker address
 * themselves, so that the daemon meets a refused connection or a broker that comes up late. One
 * test instead calls the signal handler directly, inside a death-test child. Before signalling a
 * daemon process, a test waits for a line that shows how far it has come, since the same signal at
 * another moment would exercise another path.
 */
#include "brokerprocess.h"
#include "childprocess.h"
#include "ports.h"
#include "sharedbroker.h"
#include "daemon.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

const std::string stamp = R"(\d\d\. [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d)";

// The run's broker and one settings file for the whole suite: the daemon subscribes at start.
class DaemonProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Must come first: settingsFile() dereferences dir, which is null until here.
        dir = std::make_unique<TempDir>();
        TempDir::writeFile(settingsFile(), "[ActiveMQConnectivity]\nActiveMQURI=" + SharedBroker::tcpUri()
                                               + "\nActiveMQTopicName="
                                               + SharedBroker::uniqueName("PHAROLUX.TEST.LIFECYCLE") + "\n");
    }
    static void TearDownTestSuite()
    {
        dir.reset();
    }
    static std::string settingsFile() { return dir->file("pharolux.ini"); }

    // The default argument is evaluated at each call, not when the class is defined, so it sees
    // the directory made in SetUpTestSuite.
    static std::unique_ptr<ChildProcess> startDaemon(const std::string& settings = settingsFile())
    {
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = settings;
        options.setEnvironment["XDG_STATE_HOME"] = dir->file("state");
        // Keeps month names in the form the stamp pattern accepts, a capital and two small ASCII
        // letters; a localized name could fail the match.
        options.setEnvironment["LC_ALL"] = "C";
        return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    }

    static std::unique_ptr<TempDir> dir;
};

std::unique_ptr<TempDir> DaemonProcess::dir;

} // namespace

TEST_F(DaemonProcess, WritesStatusLinesAndStopsInOrderOnSigterm)
{
    auto daemon = startDaemon();
    ASSERT_TRUE(daemon->waitForOutput("Starting Pharolux daemon...", 30s)) << daemon->standardError();
    ASSERT_TRUE(daemon->waitForOutput("No alarms active.", 10s)) << daemon->standardError();

    // The count and the signal belong together: a pass reported between them would also count
    // towards before + 1.
    const int before = countOccurrences(daemon->standardOutput(), "No alarms active.");
    daemon->sendSignal(SIGTERM);
    const int status = daemon->waitForExit(15s);
    // WEXITSTATUS means something only after a normal exit, so a daemon killed by the signal ends
    // the test here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string out = daemon->standardOutput();
    EXPECT_EQ(countOccurrences(out, "No alarms active."), before + 1) << out;
    // regex_match must cover the whole output, so a stray line anywhere fails. With before at 1,
    // the text is the start line, two status lines and the stop line.
    EXPECT_TRUE(std::regex_match(out, std::regex("^" + stamp + ": Starting Pharolux daemon...\n(" + stamp
                                                 + ": No alarms active.\n)+" + stamp
                                                 + ": Stopping Pharolux daemon...\n$")))
        << out;
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(DaemonProcess, EachStopSignalEndsWithStatusZero)
{
    // One daemon per signal, side by side, each on settings of its own (one
    // daemon runs per settings file). Each gets its signal only once its
    // status loop runs: a signal taken before the first sleep ends the loop
    // without a pass, which is right but not what this checks.
    const int signals[] = {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM};
    std::vector<std::unique_ptr<ChildProcess>> daemons;
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        // The copies have the same content, hence the same broker and topic; only the path
        // differs.
        const std::string settings = dir->file("pharolux-" + std::to_string(i) + ".ini");
        TempDir::writeFile(settings, TempDir::readFile(settingsFile()));
        daemons.push_back(startDaemon(settings));
    }
    for (auto& daemon : daemons)
        ASSERT_TRUE(daemon->waitForOutput("No alarms active.", 30s)) << daemon->standardError();
    // Shares its index with signals and daemons. All signals are sent before the first wait for an
    // exit, so the daemons shut down side by side.
    std::vector<int> linesBefore;
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        linesBefore.push_back(countOccurrences(daemons[i]->standardOutput(), "No alarms active."));
        daemons[i]->sendSignal(signals[i]);
    }
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        ChildProcess& daemon = *daemons[i];
        const int status = daemon.waitForExit(15s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signals[i] << ": " << status;
        // The pass in which the signal arrives still reports.
        EXPECT_EQ(countOccurrences(daemon.standardOutput(), "No alarms active."), linesBefore[i] + 1)
            << daemon.standardOutput();
        EXPECT_TRUE(daemon.waitForOutput("Stopping Pharolux daemon...", 1s));
    }
}

TEST_F(DaemonProcess, HandlerIgnoresOtherSignalsAndRestoresDispositionsOnce)
{
    // Set in the test process itself, because the death-test child inherits this environment and
    // creates the Daemon in its own process.
    setenv("PHAROLUXCONFIG", settingsFile().c_str(), 1);
    setenv("XDG_STATE_HOME", dir->file("state").c_str(), 1);
    // The changed signal dispositions and the stopped Daemon stay in the child. SIGALRM must leave
    // the daemon running with its handlers installed; SIGUSR2 must clear the flag and put all six
    // signals back to default. The exit code is 0 either way, so the verdict rests on the text
    // matched on standard error.
    EXPECT_EXIT(
        {
            using Pharolux::Daemon;
            Daemon* daemon = Daemon::instance();
            auto disposition = [](int signalNumber) {
                struct sigaction current {};
                // A null new action only queries the current one and changes nothing.
                sigaction(signalNumber, nullptr, &current);
                return current.sa_handler;
            };
            Daemon::signalReceiver(SIGALRM);
            bool ok = daemon->isRunning() && disposition(SIGINT) == &Daemon::signalReceiver
                && disposition(SIGTERM) == &Daemon::signalReceiver;
            Daemon::signalReceiver(SIGUSR2);
            ok = ok && !daemon->isRunning() && disposition(SIGINT) == SIG_DFL && disposition(SIGHUP) == SIG_DFL
                && disposition(SIGQUIT) == SIG_DFL && disposition(SIGUSR1) == SIG_DFL
                && disposition(SIGUSR2) == SIG_DFL && disposition(SIGTERM) == SIG_DFL;
            // With the flag cleared the loop makes no further pass.
            daemon->run();
            std::cerr << (ok ? "dispositions ok" : "dispositions wrong") << std::endl;
            // Not exit(): the static teardown would stop the parent's broker.
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "dispositions ok");
    unsetenv("PHAROLUXCONFIG");
}

namespace {

// Rewrites the settings file at each call, so daemons started with the same directory share
// settings and state and must run one after the other.
std::unique_ptr<ChildProcess> startDaemonWith(const TempDir& dir, const std::string& uri)
{
    TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\nActiveMQURI=" + uri + "\nActiveMQTopicName=T\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    return std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
}

} // namespace

TEST(DaemonStart, WithoutBrokerAPlainConnectionFailsWithStatusOne)
{
    TempDir dir;
    auto daemon = startDaemonWith(dir, "tcp://127.0.0.1:" + std::to_string(freePort()));
    const int status = daemon->waitForExit(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string errors = daemon->standardError();
    // Searching backwards from position 0 can only match at the very start, so this must be the
    // first error line.
    EXPECT_EQ(errors.rfind("Cannot create CMS connection!\n", 0), 0u) << errors;
    EXPECT_NE(errors.find("Connection refused"), std::string::npos) << errors;
    EXPECT_NE(errors.find("An exception of type cms::CMSException occured while starting the Pharolux daemon.\n"
                          "Error Message: "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("\nExiting gracefully...\n"), std::string::npos) << errors;
    // The start line is missing too: the daemon gives up before announcing itself.
    EXPECT_EQ(daemon->standardOutput(), "");
}

TEST(DaemonStart, WaitsForAFailoverBrokerAndStopsInOrderMeanwhile)
{
    TempDir dir;
    BrokerProcess broker;
    // Leaves an address that is known but not served, until start() below brings the broker back
    // on it.
    broker.stop();
    // The failover transport keeps retrying where plain tcp gives up. The delays are in
    // milliseconds, so a returning broker is tried again within about half a second.
    const std::string uri = "failover:(" + broker.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=500";

    // Stopped while it waits: in order, status 0, and no core file for SIGQUIT.
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM};
    for (int signalNumber : signals) {
        SCOPED_TRACE(signalNumber);
        auto waiting = startDaemonWith(dir, uri);
        // Shows that the daemon is inside its wait for the broker, so the signal lands there.
        ASSERT_TRUE(waiting->waitForError("Cannot reach the message broker, still trying: ", 30s));
        waiting->sendSignal(signalNumber);
        const int status = waiting->waitForExit(10s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // No start line is expected, as no connection was ever made.
        EXPECT_TRUE(std::regex_match(waiting->standardOutput(),
                                     std::regex("^" + stamp + ": Stopping Pharolux daemon...\n$")))
            << waiting->standardOutput();
        EXPECT_EQ(waiting->standardError().find("Cannot create CMS connection!"), std::string::npos)
            << waiting->standardError();
    }

    // Left waiting: it starts once the broker is there.
    auto patient = startDaemonWith(dir, uri);
    // The broker may start only after this line, or the daemon could connect at its first attempt
    // without waiting.
    ASSERT_TRUE(patient->waitForError("Cannot reach the message broker, still trying: ", 30s));
    broker.start();
    EXPECT_TRUE(patient->waitForError("Connection to the message broker " + broker.tcpUri() + " established.", 30s))
        << patient->standardError();
    EXPECT_TRUE(patient->waitForOutput("Starting Pharolux daemon...", 30s));
    patient->sendSignal(SIGTERM);
    const int patientStatus = patient->waitForExit(15s);
    EXPECT_TRUE(WIFEXITED(patientStatus) && WEXITSTATUS(patientStatus) == 0) << patientStatus;
}
