// pharolux-publish against the real thing: the broker, ActiveMQ's own Java
// client reading back what it sent, the real daemon taking its alarms, and
// its refusals.
#include "brokerprocess.h"
#include "childprocess.h"
#include "javapeer.h"
#include "ports.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// The tests also use this path as the expected start of every error text, because the program puts
// the name it was called by in front of its refusals and failures.
const std::string publisher = PHAROLUX_BIN_DIR "/pharolux-publish";

// A settings file as the daemon and the program share it.
std::string writeSettings(const TempDir& dir, const std::string& text)
{
    // The name is fixed, so a second call in the same directory replaces the earlier settings.
    // Several tests use this to change broker, topic or password between two runs, and publish()
    // below points the program at the same name.
    const std::string file = dir.file("pharolux.ini");
    TempDir::writeFile(file, "[ActiveMQConnectivity]\n" + text);
    return file;
}

struct Outcome
{
    int status; // the exit status, -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs the program once to its end with the settings last written into the directory, so
// writeSettings() has to come first. Each call is a new process that starts without anything
// remembered from the one before.
Outcome publish(const TempDir& dir, const std::vector<std::string>& arguments,
                std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    // HOME leads into the test's directory as well, so that whatever is looked up through it comes
    // from there and not from the account running the tests.
    options.setEnvironment["HOME"] = dir.path();
    std::vector<std::string> argv{publisher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildProcess::Outcome outcome = ChildProcess::run(argv, options, timeout);
    // The conditional takes the whole && expression as its condition. A run that timed out or was
    // ended by a signal becomes -1, which cannot be mistaken for the exit codes 0, 1 and 2 that
    // the tests expect.
    const int status = outcome.status != -1 && WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
    return {status, outcome.out, outcome.err};
}

// The Java consumer's lines of the messages it received.
std::vector<std::string> messageLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line)) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Lines such as "ready" and "received 2" are left out.
        if (line.rfind("message ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Two runs send to one topic, a state and then the idle message, and a single consumer reads both.
// This covers both sources of broker and topic, the settings file and the command line.
TEST(Publish, TheBrokersJavaClientReadsBackExactlyTheItemsSent)
{
    const std::string topic = SharedBroker::uniqueName("PUBLISHED");
    TempDir dir;
    writeSettings(dir, "ActiveMQURI=" + SharedBroker::tcpUri() + "\nActiveMQTopicName=" + topic + "\n");
    auto java = JavaPeer::start("DestinationConsumer", {SharedBroker::tcpUri(), "topic:" + topic, "2", "60"});
    // The consumer has to be subscribed before anything is sent: a topic does not keep messages
    // for an ordinary subscriber that comes later, and the wait for "received 2" would then run
    // out.
    ASSERT_TRUE(java->waitForOutput("ready", 60s)) << java->standardError();

    // Broker and topic from the settings file.
    const Outcome state = publish(dir, {"det:hv", "MAJOR"});
    EXPECT_EQ(state.status, 0) << state.err;
    // No status was given, so the HIHI_ALARM here is the one the program chose for MAJOR.
    EXPECT_EQ(state.out, "Published on topic " + topic + " at " + SharedBroker::tcpUri() + ": det:hv MAJOR (HIHI_ALARM)\n");
    EXPECT_EQ(state.err, "");
    // Broker and topic from the command line, over a failover URI: the
    // settings name another topic.
    writeSettings(dir, "ActiveMQURI=tcp://127.0.0.1:1\nActiveMQTopicName=ELSEWHERE\n");
    // Nothing useful answers at the address now in the settings, so success shows that the command
    // line won. The output must repeat the URI as it was given, with the failover wrapping.
    const std::string failover = "failover:(" + SharedBroker::tcpUri() + ")";
    const Outcome idle = publish(dir, {"--broker", failover, "--topic", topic, "--idle"});
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_EQ(idle.out, "Published on topic " + topic + " at " + failover + ": idle\n");

    // The message lines are read only after the consumer has reported both messages; reading the
    // output earlier could find one line or none.
    ASSERT_TRUE(java->waitForOutput("received 2", 60s)) << java->standardOutput() << java->standardError();
    const std::vector<std::string> lines = messageLines(java->standardOutput());
    ASSERT_EQ(lines.size(), 2u) << java->standardOutput();
    // Non-persistent map messages with no properties and exactly these string items.
    for (const std::string& line : lines) {
        EXPECT_TRUE(holds(line, "message kind=map mode=NON_PERSISTENT priority=4 ")) << line;
        EXPECT_TRUE(holds(line, " expiration=0 ")) << line;
        EXPECT_TRUE(holds(line, " props={} ")) << line;
    }
    // The newline added to the line and to the expected part ties the match to the end of the
    // line, so a further item after TEXT would fail the test. The consumer's line has the names in
    // alphabetical order, whereas AlarmStateMessage::items() starts with TEXT.
    EXPECT_TRUE(holds(lines[0] + "\n", " items={NAME=String:epics://det:hv,SEVERITY=String:MAJOR,"
                                       "STATUS=String:HIHI_ALARM,TEXT=String:STATE}\n"))
        << lines[0];
    // The first publish() had returned before the second began, so the idle message is expected as
    // the second line.
    EXPECT_TRUE(holds(lines[1] + "\n", " items={TEXT=String:IDLE}\n")) << lines[1];
}

TEST(Publish, TheStatusGivenAndAPvWithItsScheme)
{
    const std::string topic = SharedBroker::uniqueName("PUBLISHED");
    TempDir dir;
    writeSettings(dir, "ActiveMQURI=" + SharedBroker::tcpUri() + "\nActiveMQTopicName=" + topic + "\n");
    auto java = JavaPeer::start("DestinationConsumer", {SharedBroker::tcpUri(), "topic:" + topic, "1", "60"});
    ASSERT_TRUE(java->waitForOutput("ready", 60s)) << java->standardError();

    // Three things differ from the plain call: the PV already has its scheme, the severity is in
    // lower case and the status is given. The message must have the scheme once, the severity in
    // capitals and COMM_ALARM in place of a default.
    const Outcome outcome = publish(dir, {"epics://det:temp", "invalid_ack", "COMM_ALARM"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(java->waitForOutput("received 1", 60s)) << java->standardOutput();
    const std::vector<std::string> lines = messageLines(java->standardOutput());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(holds(lines[0] + "\n", " items={NAME=String:epics://det:temp,SEVERITY=String:INVALID_ACK,"
                                       "STATUS=String:COMM_ALARM,TEXT=String:STATE}\n"))
        << lines[0];
}

// Follows one PV through raise, clear, raise again and acknowledge, reading the daemon's state
// from the lines it prints. Those lines repeat, so from the clear on each step counts the old ones
// first and then waits for one more.
TEST(Publish, TheDaemonTakesTheRaisedAlarmAndItsClear)
{
    const std::string topic = SharedBroker::uniqueName("ALARM");
    TempDir dir;
    // The daemon's own settings: the program needs nothing else.
    const std::string settings
        = writeSettings(dir, "ActiveMQURI=failover:(" + SharedBroker::tcpUri() + ")\nActiveMQTopicName=" + topic + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = settings;
    options.setEnvironment["HOME"] = dir.path();
    // A state directory inside the fresh test directory means that the daemon finds no alarms kept
    // from an earlier run, which the "No alarms active." expected at its start depends on.
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    // Its start line comes once it is subscribed.
    ASSERT_TRUE(daemon.waitForOutput(": Starting Pharolux daemon...", 60s)) << daemon.standardError();
    // This line must be out before the counting below begins; if it came late, it could be taken
    // for the answer to the clear.
    ASSERT_TRUE(daemon.waitForOutput(": No alarms active.", 30s)) << daemon.standardOutput();

    Outcome outcome = publish(dir, {"det:hv", "MAJOR"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(daemon.waitForOutput(": Number of active alarms: 1", 30s)) << daemon.standardOutput();

    // Counted before the clear is sent. If the start printed the line once, quiet is 1 and the
    // wait below needs a second one; without the count the old line would satisfy it at once.
    int quiet = countOccurrences(daemon.standardOutput(), ": No alarms active.");
    outcome = publish(dir, {"det:hv", "OK"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(daemon.waitForOutput(": No alarms active.", 30s, quiet + 1)) << daemon.standardOutput();

    // Raised again, and acknowledged.
    const int raised = countOccurrences(daemon.standardOutput(), ": Number of active alarms: 1");
    // The earlier MAJOR has already printed this same line, so only a further one, raised + 1,
    // proves that the cleared alarm became active again.
    ASSERT_EQ(publish(dir, {"det:hv", "MINOR"}).status, 0);
    EXPECT_TRUE(daemon.waitForOutput(": Number of active alarms: 1", 30s, raised + 1)) << daemon.standardOutput();
    quiet = countOccurrences(daemon.standardOutput(), ": No alarms active.");
    // An acknowledged alarm no longer counts as active, so the daemon is expected to answer with
    // the same line as after a clear.
    ASSERT_EQ(publish(dir, {"det:hv", "MINOR_ACK"}).status, 0);
    EXPECT_TRUE(daemon.waitForOutput(": No alarms active.", 30s, quiet + 1)) << daemon.standardOutput();
    // The idle message changes no alarm.
    ASSERT_EQ(publish(dir, {"--idle"}).status, 0);

    daemon.sendSignal(SIGTERM);
    const int status = daemon.waitForExit(30s);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Checked after the daemon has ended, when its output is complete. One PV was used throughout,
    // so a count of 2 would mean that a repeat or the idle message had been taken for another
    // alarm.
    EXPECT_EQ(countOccurrences(daemon.standardOutput(), ": Number of active alarms: 2"), 0);
}

// Misuse has its own exit code, 2, apart from the 1 of a failed connection or login, and leaves
// standard output empty.
TEST(Publish, BadArgumentsAreRefusedWithTheirReason)
{
    TempDir dir;
    // A broker nobody would reach: nothing may be tried.
    writeSettings(dir, "ActiveMQURI=tcp://127.0.0.1:" + std::to_string(freePort()) + "\nActiveMQTopicName=ALARM\n");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // A lone word is judged by what it is: "MAJOR" is a severity, so the PV is missing, while
    // "det:hv" is not, so the severity is missing.
    const std::vector<Case> cases = {
        {{"det:hv", "SEVERE"}, "'SEVERE' is no severity: OK clears an alarm; MINOR, MAJOR, INVALID or UNDEFINED"},
        {{"MAJOR"}, "no PV given"},
        {{}, "no PV and no severity given"},
        {{"det:hv"}, "no severity given for the PV det:hv"},
        {{"--bogus", "det:hv", "MAJOR"}, "unknown option '--bogus'"},
        {{"--broker", "stomp://127.0.0.1:61613", "det:hv", "MAJOR"}, "the broker URI stomp://127.0.0.1:61613 is refused"},
    };
    for (const Case& c : cases) {
        // Names the case in each failure message, since the checks in the loop are the same for
        // all of them.
        SCOPED_TRACE(c.reason);
        const Outcome outcome = publish(dir, c.arguments, 30s);
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.rfind(publisher + ": ", 0), 0u) << outcome.err;
        EXPECT_TRUE(holds(outcome.err, c.reason)) << outcome.err;
    }
    // Without a topic in the settings, the refusal says where to give one.
    writeSettings(dir, "ActiveMQURI=tcp://127.0.0.1:1\n");
    const Outcome noTopic = publish(dir, {"det:hv", "MAJOR"}, 30s);
    EXPECT_EQ(noTopic.status, 2);
    // Compared as a whole, so the text must also name the very settings file that was read.
    EXPECT_EQ(noTopic.err, publisher + ": no topic: give --topic TOPIC, or set ActiveMQTopicName in "
                               + dir.file("pharolux.ini") + "\n");
    // Help and version, as the daemon's.
    const Outcome help = publish(dir, {"--help"}, 30s);
    // The settings still have no topic at this point, so help and version must work without usable
    // settings.
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(holds(help.out, "Meant for a test topic or a test setup")) << help.out;
    const Outcome version = publish(dir, {"--version"}, 30s);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pharolux-publish " PHAROLUX_VERSION_TEXT "\n");
}

// The port was free when it was picked, so a connection to it should be refused at once. The plain
// URI passes that refusal on, while failover keeps trying until the program's own time limit ends
// it.
TEST(Publish, AnUnreachableBrokerIsAFailure)
{
    TempDir dir;
    const std::string nobody = "tcp://127.0.0.1:" + std::to_string(freePort());
    writeSettings(dir, "ActiveMQURI=" + nobody + "\nActiveMQTopicName=ALARM\n");
    const Outcome plain = publish(dir, {"det:hv", "MAJOR"}, 30s);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_TRUE(holds(plain.err, publisher + ": Cannot connect to the message broker " + nobody)) << plain.err;
    EXPECT_TRUE(holds(plain.err, "Connection refused")) << plain.err;

    // Failover would wait for ever; the program gives up after its patience.
    const auto start = std::chrono::steady_clock::now();
    // Only the broker comes from the command line here; the topic is still the one in the
    // settings.
    const Outcome failover = publish(dir, {"--broker", "failover:(" + nobody + ")", "det:hv", "MAJOR"}, 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failover.status, 1);
    EXPECT_EQ(failover.out, "");
    EXPECT_TRUE(holds(failover.err, publisher + ": no connection to the message broker failover:(" + nobody
                                        + ") within 10 s"))
        << failover.err;
    // The clock covers the whole run of the child, so the 10 s of the message get room on both
    // sides. Less than 9 s would mean it gave up early, and the upper bound stays well under the
    // 60 s after which the run itself is cut off with status -1.
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 30s);
}

TEST(Publish, ALoginTheBrokerRefusesIsAFailure)
{
    // This test needs a broker that asks for a login, so it starts its own with the user and
    // password that the settings below must match.
    BrokerProcess broker("alarm", "secret");
    TempDir dir;
    writeSettings(dir, "ActiveMQURI=" + broker.tcpUri()
                           + "\nActiveMQTopicName=ALARM\nActiveMQUsername=alarm\nActiveMQPassword=wrong\n");
    const Outcome refused = publish(dir, {"det:hv", "MAJOR"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(holds(refused.err, publisher + ": The message broker refused the connection: User name [alarm] or "
                                               "password is invalid."))
        << refused.err;
    // Exactly one newline means that the refusal is a single line, with no second report of the
    // same failure.
    EXPECT_EQ(countOccurrences(refused.err, "\n"), 1) << refused.err;

    // The login of the settings, once it is the right one.
    writeSettings(dir, "ActiveMQURI=" + broker.tcpUri()
                           + "\nActiveMQTopicName=ALARM\nActiveMQUsername=alarm\nActiveMQPassword=secret\n");
    // Only the password has changed since the refused run, so this success shows that the login
    // was the reason for the failure above.
    const Outcome taken = publish(dir, {"det:hv", "MAJOR"});
    EXPECT_EQ(taken.status, 0) << taken.err;
}
