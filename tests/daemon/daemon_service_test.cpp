// pharolux-daemon as a system service: what it tells the service manager
// through NOTIFY_SOCKET, and --check against the real peers, which tries every
// configured part without alerting anyone.

#include "brokerprocess.h"
#include "childprocess.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "notifysocket.h"
#include "peers.h"
#include "ports.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <sys/wait.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Runs the real pharolux-daemon binary as a child process and judges it from outside: by its exit
// status, its output, its mapped libraries and the messages reaching a notify socket. A test
// writes an ini file into its temporary directory, points PHAROLUXCONFIG at it, and starts the
// daemon either to keep running or with --check to its end. The fixture's tests share one broker
// and keep apart by a topic name of their own, while tests that need a login, TLS or a broker they
// can stop start one themselves. The order matters throughout: socket and peers exist before the
// daemon starts, and alarms are published after READY=1.
std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// Real exit statuses run from 0 to 255, so -1 cannot be mistaken for one. It stands for a daemon
// ended by a signal as well as for a wait that gave status -1, and so fails a comparison with 0 or
// 1.
int exitCode(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> linesByPart(const std::string& output)
{
    std::map<std::string, std::string> parts;
    std::size_t start = 0;
    // The condition both finds the line's end and stops the loop, so text after the last newline
    // is not read: "A: x\nB: y" yields A alone.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            parts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return parts;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare() clips the length to what the text has, so a text shorter than the prefix, an empty
    // one included, compares unequal instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a running process has a library of this name mapped.
bool hasMapped(pid_t pid, const std::string& library)
{
    // The slash ties the match to the start of a file name, while the end stays open, so
    // "libssl.so" also finds "/usr/lib/libssl.so.3". The process must still be running, since its
    // maps go with it.
    return TempDir::readFile("/proc/" + std::to_string(pid) + "/maps").find("/" + library) != std::string::npos;
}

// Googletest builds a new fixture object for each test, so directory, settings file, saved state
// and topic are not carried over from one test to the next.
class DaemonService : public ::testing::Test
{
protected:
    // The given settings land in the same section, after the broker and topic, and need a newline
    // after each line. A second call in one test writes to the same path, so a daemon has to be
    // done with the file before the next case is written.
    std::string writeSettings(const std::string& settings)
    {
        const std::string file = dir.file("pharolux.ini");
        TempDir::writeFile(file, "[ActiveMQConnectivity]\nActiveMQURI=" + brokerUri
                                     + "\nActiveMQTopicName=" + topic + "\n" + settings);
        return file;
    }

    ChildProcess::Options options(const std::string& settingsFile)
    {
        ChildProcess::Options result;
        result.setEnvironment["PHAROLUXCONFIG"] = settingsFile;
        // The state goes beside the settings file, "/tmp/x/pharolux.ini" giving "/tmp/x/state", so
        // a test neither reads nor changes the state of a daemon in the user's own account.
        result.setEnvironment["XDG_STATE_HOME"] = settingsFile.substr(0, settingsFile.rfind('/')) + "/state";
        // System error texts such as "No such file or directory" are compared word for word, so
        // they must not be translated.
        result.setEnvironment["LC_ALL"] = "C";
        // Keeps the desktop and service manager of whoever runs the tests out of the daemon's
        // reach. Tests set some of these names again afterwards, in setEnvironment, and count on
        // that entry winning over this list.
        result.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC",
                                   "WATCHDOG_PID"};
        return result;
    }

    // --check to its end.
    ChildProcess::Outcome check(const std::string& settings, const std::map<std::string, std::string>& environment = {})
    {
        ChildProcess::Options checkOptions = options(writeSettings(settings));
        // Applied last, so a caller's value replaces one from options(), and a variable removed
        // there, such as the session bus address, can be given back.
        for (const auto& [name, value] : environment)
            checkOptions.setEnvironment[name] = value;
        return ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, checkOptions, 120s);
    }

    TempDir dir;
    const std::string brokerUri = SharedBroker::tcpUri();
    // The broker is shared, so a topic of its own keeps alarms published by other tests out of
    // this test's counts.
    const std::string topic = SharedBroker::uniqueName("ALARM");
};

} // namespace

TEST_F(DaemonService, TellsTheServiceManagerWhenReadyWhatItSeesAndWhenItStops)
{
    // The socket must be there before the daemon starts: the test also checks the very first
    // message, which is sent before the broker is connected.
    NotifySocket manager(dir.file("notify"));
    ChildProcess::Options daemonOptions = options(writeSettings(""));
    daemonOptions.setEnvironment["NOTIFY_SOCKET"] = manager.path();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, daemonOptions);

    ASSERT_TRUE(manager.waitFor("READY=1", 60s)) << daemon.standardError();
    // Ready only once subscribed: an alarm published now is taken in.
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:a", "MAJOR")}), "");
    EXPECT_TRUE(manager.waitFor("STATUS=Number of active alarms: 1", 30s));
    ASSERT_EQ(JavaPeer::publish(brokerUri, topic, {alarm("det:a", "MAJOR_ACK")}), "");
    EXPECT_TRUE(manager.waitFor("STATUS=No alarms active.", 30s));
    // Checked before the signal, so that the STOPPING=1 awaited below can only be the daemon's
    // answer to SIGTERM.
    EXPECT_EQ(manager.count("STOPPING=1"), 0);

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(exitCode(daemon.waitForExit(60s)), 0);
    EXPECT_TRUE(manager.waitFor("STOPPING=1", 5s));

    // Taken after STOPPING=1 has arrived; an earlier copy could lack it and end in a status line.
    const std::vector<std::string> said = manager.assignments();
    // An assertion that ends the test, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "STATUS=Connecting to the message broker...");
    EXPECT_EQ(said.back(), "STOPPING=1");
    // No watchdog was asked for, so none is pinged.
    EXPECT_EQ(manager.count("WATCHDOG=1"), 0);
}

// OpenSSL costs a daemon some MB of memory: one whose broker is tcp://
// (and whose mail goes without TLS) never loads it.
TEST_F(DaemonService, LoadsNoOpenSslForATcpBroker)
{
    NotifySocket manager(dir.file("notify"));
    ChildProcess::Options daemonOptions = options(writeSettings(""));
    daemonOptions.setEnvironment["NOTIFY_SOCKET"] = manager.path();
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, daemonOptions);
    ASSERT_TRUE(manager.waitFor("READY=1", 60s)) << daemon.standardError();
    // Looked at after READY=1, when the broker connection is up, so a library loaded while
    // connecting would show. The TLS test further down makes the opposite check with the same
    // helper, which shows that it does find a loaded libssl.
    EXPECT_FALSE(hasMapped(daemon.pid(), "libssl.so"));
    EXPECT_FALSE(hasMapped(daemon.pid(), "libcrypto.so"));
    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(exitCode(daemon.waitForExit(60s)), 0);
}

TEST_F(DaemonService, PingsTheWatchdogOnlyWhenAskedAndOnlyOnceReady)
{
    NotifySocket manager(dir.file("notify"));
    ChildProcess::Options daemonOptions = options(writeSettings(""));
    daemonOptions.setEnvironment["NOTIFY_SOCKET"] = manager.path();
    // WATCHDOG_PID stays removed by options(), so the interval is given without naming a process.
    daemonOptions.setEnvironment["WATCHDOG_USEC"] = "1000000"; // WatchdogSec=1: a ping every half second
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, daemonOptions);

    ASSERT_TRUE(manager.waitFor("READY=1", 60s)) << daemon.standardError();
    // Four pings, half a second apart, take about 2 s, which leaves the 10 s limit plenty of room
    // on a slow machine.
    EXPECT_TRUE(manager.waitFor("WATCHDOG=1", 10s, 4));
    const std::vector<std::string> said = manager.assignments();
    const auto ready = std::find(said.begin(), said.end(), "READY=1");
    // The search stops just short of READY=1 and returns that position when it finds nothing, so
    // equality means no ping came earlier.
    EXPECT_EQ(std::find(said.begin(), ready, "WATCHDOG=1"), ready) << "pinged before it was ready";

    // Stopped (SIGSTOP stands in for every thread hanging at once): no pings.
    daemon.sendSignal(SIGSTOP);
    // Lets the stop take hold and pings already sent arrive, so they are counted in "before" and
    // not taken for pings of a stopped process.
    std::this_thread::sleep_for(200ms);
    const int before = manager.count("WATCHDOG=1");
    // About four pings would fall due in this time, so an unchanged count is no accident of
    // timing.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(manager.count("WATCHDOG=1"), before);
    daemon.sendSignal(SIGCONT);
    // Counts on from "before": the pings from before the stop would otherwise satisfy the wait at
    // once. The daemon must be continued before SIGTERM too, as a stopped process does not act on
    // that signal until it runs again.
    EXPECT_TRUE(manager.waitFor("WATCHDOG=1", 10s, before + 2));

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(exitCode(daemon.waitForExit(60s)), 0);
}

TEST_F(DaemonService, CheckFindsEveryConfiguredPartWorkingWithoutAlertingAnyone)
{
    // Every peer real: STARTTLS with login, a relay line, a notification server.
    const TestCertificates certificates = makeTestCertificates(dir);
    SmtpServerProcess::Options mail;
    mail.mode = "starttls";
    mail.certificate = certificates.serverCertificate;
    mail.key = certificates.serverKey;
    mail.user = "pharolux";
    mail.password = "s3cret";
    SmtpServerProcess smtp(dir.file("mail"), mail);
    RelayLine relay;
    // The notification server and the check are both given this bus address; on different buses
    // the check would not find the server.
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess notifications({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    // The server must have reported itself before the check starts, or the check could look for it
    // too early.
    ASSERT_TRUE(notifications.waitForOutput("ready", 30s));

    const ChildProcess::Outcome outcome = check(
        "DesktopNotificationTimeout=5\nEMailNotificationTimeout=5\nLaboratoryNotificationTimeout=5\n"
        "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n"
        "EMailNotificationServerSecurity=STARTTLS\nEMailNotificationCACertificates=" + certificates.caCertificate + "\n"
        "EMailNotificationServerUsername=pharolux\nEMailNotificationServerPassword=s3cret\n"
        "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=oncall@example.org\n"
        "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n",
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

    EXPECT_EQ(exitCode(outcome.status), 0) << outcome.out << outcome.err;
    // Not const, because operator[] is used to read it: a part missing from the report reads as an
    // empty string and fails its comparison with a clear message.
    std::map<std::string, std::string> parts = linesByPart(outcome.out);
    EXPECT_EQ(parts["Settings"], dir.file("pharolux.ini"));
    EXPECT_EQ(parts["Broker"], "OK (subscribed to " + topic + " at " + brokerUri + ")");
    EXPECT_EQ(parts["E-mail"], "OK (127.0.0.1:" + std::to_string(smtp.port()) + ", STARTTLS, logged in as pharolux)");
    EXPECT_EQ(parts["Flash light"], "OK (" + relay.slaveName + " opened and configured, not switched)");
    EXPECT_TRUE(startsWith(parts["Desktop notification"], "OK (")) << parts["Desktop notification"];
    EXPECT_NE(parts["Desktop notification"].find("capabilities: "), std::string::npos);
    EXPECT_EQ(parts["Pair"], "off (PairQueueName is empty)");
    // The six names read above are in the map by now, whether reported or not, so a larger size
    // means the report held a line this test does not know.
    EXPECT_EQ(parts.size(), 6u) << outcome.out;
    // The password never shows.
    EXPECT_EQ((outcome.out + outcome.err).find("s3cret"), std::string::npos);

    // Nobody was alerted: no mail, no relay command, no notification.
    EXPECT_TRUE(smtp.messageFiles().empty());
    // Listens for 300 ms, so that a command sent late would still be noticed.
    EXPECT_EQ(relay.read(300ms), "");
    // The server's "ready" line is from before the check, so anything after it would come from the
    // check reaching the server with more than a query.
    EXPECT_EQ(notifications.standardOutput(), "ready\n");
}

TEST_F(DaemonService, CheckNamesTheReasonOfEachFailingPartAndSaysWhichAreOff)
{
    struct Case
    {
        const char* what;
        std::string settings;
        // Only the listed parts are compared, and only by how their lines begin; the tails may
        // hold addresses or further detail.
        std::map<std::string, std::string> expected; // part: the start of its line
        // One failed part is enough for status 1, even with the broker OK, while parts that are
        // off do not count as failures: with every output off the status is 0.
        int status;
    };
    // A port that was free a moment ago, so that connecting to it is refused.
    const std::string deadPort = std::to_string(freePort());
    const std::vector<Case> cases = {
        {"every output off",
         "",
         {{"Broker", "OK (subscribed to " + topic},
          {"E-mail", "off (EMailNotificationTimeout is 0)"},
          {"Flash light", "off (LaboratoryNotificationTimeout is 0)"},
          {"Desktop notification", "off (DesktopNotificationTimeout is 0)"}},
         0},
        {"nobody listens, nothing is there",
         "EMailNotificationTimeout=5\nEMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort=" + deadPort + "\n"
         "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=oncall@example.org\n"
         "LaboratoryNotificationTimeout=5\nFlashLightRelaisDeviceNode=" + dir.file("no-such-relay") + "\n"
         "DesktopNotificationTimeout=5\n",
         {{"Broker", "OK (subscribed to " + topic},
          {"E-mail", "FAILED: 127.0.0.1:" + deadPort + ": An error occured while connecting to the SMTP server. "
                     "Server response: none (Connection refused"},
          {"Flash light", "FAILED: " + dir.file("no-such-relay") + ": No such file or directory"},
          {"Desktop notification", "FAILED: no session bus"}},
         1},
        {"a relay path that is no serial line, a mail setting that cannot work",
         "LaboratoryNotificationTimeout=5\nFlashLightRelaisDeviceNode=" + dir.path() + "\n"
         "EMailNotificationTimeout=5\nEMailNotificationServerName=127.0.0.1\nEMailNotificationFrom=nobody\n"
         "EMailNotificationTo=oncall@example.org\n",
         {{"Flash light", "FAILED: " + dir.path() + " is not a character device"},
          {"E-mail", "FAILED: The sender address \"nobody\" (EMailNotificationFrom) cannot be used."}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildProcess::Outcome outcome = check(c.settings);
        EXPECT_EQ(exitCode(outcome.status), c.status) << outcome.out << outcome.err;
        std::map<std::string, std::string> parts = linesByPart(outcome.out);
        for (const auto& [part, start] : c.expected)
            EXPECT_TRUE(startsWith(parts[part], start)) << part << ": " << parts[part];
    }
}

TEST(DaemonServiceCheck, NamesTheBrokersReasonForALoginOrTopicItRefuses)
{
    TempDir dir;
    // A broker of its own, since this one has to demand a login.
    BrokerProcess broker("alarm", "secret");
    struct Case
    {
        const char* what;
        std::string settings;
        std::string expected;
    };
    // For the wrong password the expected text stops at "FAILED: ", leaving the wording of the
    // reason open. A missing topic is named by its setting, and the right login shows that the two
    // failures come from the settings and not from the broker.
    const std::vector<Case> cases = {
        {"wrong password", "ActiveMQUsername=alarm\nActiveMQPassword=wrong\nActiveMQTopicName=ALARM\n", "FAILED: "},
        {"no topic", "ActiveMQUsername=alarm\nActiveMQPassword=secret\n", "FAILED: no topic is set (ActiveMQTopicName)"},
        {"right login", "ActiveMQUsername=alarm\nActiveMQPassword=secret\nActiveMQTopicName=ALARM\n",
         "OK (subscribed to ALARM at " + broker.tcpUri() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir::writeFile(dir.file("pharolux.ini"),
                           "[ActiveMQConnectivity]\nActiveMQURI=" + broker.tcpUri() + "\n" + c.settings);
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        const ChildProcess::Outcome outcome =
            ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, options, 120s);
        // Copied into a string of its own, because the map is a temporary that is gone at the end
        // of this statement.
        const std::string line = linesByPart(outcome.out)["Broker"];
        EXPECT_TRUE(startsWith(line, c.expected)) << line << "\n" << outcome.err;
        // The wanted status follows from the wanted line: 0 where it begins with OK, otherwise 1.
        EXPECT_EQ(exitCode(outcome.status), startsWith(c.expected, "OK") ? 0 : 1);
        EXPECT_EQ((outcome.out + outcome.err).find("secret"), std::string::npos);
    }
}

// A failover broker that is away: the check waits a bounded time (the
// check's own 30 s, which no setting shortens), then says so. No broker
// needed, so it runs beside the login cases above.
TEST(DaemonServiceCheck, WaitsABoundedTimeForAFailoverBrokerThatIsAway)
{
    TempDir dir;
    // With failover: the client keeps retrying a refused connection, so without a limit in the
    // check itself it would not come to an end.
    TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\nActiveMQURI=failover:(tcp://127.0.0.1:"
                                                     + std::to_string(freePort()) + ")\nActiveMQTopicName=ALARM\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    // The 120 s limit lies well above the check's own 30 s, so it is reached only if the check
    // fails to give up by itself.
    const ChildProcess::Outcome outcome = ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, options, 120s);
    const std::string line = linesByPart(outcome.out)["Broker"];
    EXPECT_TRUE(startsWith(line, "FAILED: no connection to failover:")) << line << "\n" << outcome.err;
    EXPECT_EQ(exitCode(outcome.status), 1);
}

// --check of an ssl:// broker: connected over TLS with the CAs of the
// setting, and a handshake that fails named by its reason.
TEST(DaemonServiceCheck, ChecksAnSslBrokerAndNamesTheReasonOfAFailedHandshake)
{
    TempDir dir;
    BrokerProcess::Options tls;
    tls.tls = true;
    BrokerProcess broker(tls);
    const std::string missing = dir.file("no-such-ca.pem");
    struct Case
    {
        const char* what;
        std::string settings;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the broker's CA", "ActiveMQURI=" + broker.sslUri() + "\nActiveMQCACertificates=" + broker.caCertificate() + "\n",
         "OK (subscribed to ALARM at " + broker.sslUri() + ")"},
        {"another CA", "ActiveMQURI=" + broker.sslUri() + "\nActiveMQCACertificates=" + broker.otherCaCertificate() + "\n",
         "FAILED: Cannot connect to the message broker " + broker.sslUri() + ": " + broker.sslUri()
             + ": TLS handshake failed: certificate verify failed: unable to get local issuer certificate"},
        {"the system's CAs", "ActiveMQURI=" + broker.sslUri() + "\n",
         "FAILED: Cannot connect to the message broker " + broker.sslUri() + ": " + broker.sslUri()
             + ": TLS handshake failed: certificate verify failed: unable to get local issuer certificate"},
        {"an address the certificate does not name",
         "ActiveMQURI=" + broker.sslUri("127.0.0.1") + "\nActiveMQCACertificates=" + broker.caCertificate() + "\n",
         "FAILED: Cannot connect to the message broker " + broker.sslUri("127.0.0.1") + ": " + broker.sslUri("127.0.0.1")
             + ": TLS handshake failed: certificate verify failed: host name mismatch: the broker's certificate is for "
               "DNS:localhost, not the address 127.0.0.1"},
        {"the tcp port", "ActiveMQURI=ssl://localhost:" + std::to_string(broker.port()) + "\nActiveMQCACertificates="
             + broker.caCertificate() + "\n",
         "FAILED: Cannot connect to the message broker ssl://localhost:" + std::to_string(broker.port())
             + ": ssl://localhost:" + std::to_string(broker.port()) + ": TLS handshake failed: "},
        {"a CA file that is not there", "ActiveMQURI=" + broker.sslUri() + "\nActiveMQCACertificates=" + missing + "\n",
         "FAILED: Cannot connect to the message broker " + broker.sslUri() + ": " + broker.sslUri()
             + ": cannot read the CA certificates " + missing + " (ActiveMQCACertificates): No such file or directory"},
        {"a tcp broker and a CA file that is not there",
         "ActiveMQURI=" + broker.tcpUri() + "\nActiveMQCACertificates=" + missing + "\n",
         "OK (subscribed to ALARM at " + broker.tcpUri() + "; warning: the CA certificates " + missing
             + " (ActiveMQCACertificates) cannot be read (No such file or directory), so no ssl:// broker could be "
               "reached)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\nActiveMQTopicName=ALARM\n" + c.settings);
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
        const ChildProcess::Outcome outcome =
            ChildProcess::run({PHAROLUX_BIN_DIR "/pharolux-daemon", "--check"}, options, 120s);
        const std::string line = linesByPart(outcome.out)["Broker"];
        EXPECT_TRUE(startsWith(line, c.expected)) << line << "\n" << outcome.err;
        EXPECT_EQ(exitCode(outcome.status), startsWith(c.expected, "OK") ? 0 : 1) << outcome.out;
    }

    // The daemon itself over TLS: ready once subscribed, alarms taken in, and
    // a broker lost for good ends it with status 1 as over tcp://.
    TempDir::writeFile(dir.file("pharolux.ini"), "[ActiveMQConnectivity]\nActiveMQTopicName=ALARM\nActiveMQURI="
                                                     + broker.sslUri() + "\nActiveMQCACertificates="
                                                     + broker.caCertificate() + "\n");
    // The checks above have ended, so their settings file and state directory can be used again
    // for a daemon that keeps running.
    NotifySocket manager(dir.file("notify"));
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["NOTIFY_SOCKET"] = manager.path();
    options.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WATCHDOG_USEC", "WATCHDOG_PID"};
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    ASSERT_TRUE(manager.waitFor("READY=1", 60s)) << daemon.standardError();
    EXPECT_TRUE(hasMapped(daemon.pid(), "libssl.so"));
    ASSERT_EQ(JavaPeer::publish(broker.tcpUri(), "ALARM", {alarm("det:tls", "MAJOR")}), "");
    EXPECT_TRUE(manager.waitFor("STATUS=Number of active alarms: 1", 30s)) << daemon.standardError();
    // The address has no failover:, so the lost connection is not retried and the daemon ends by
    // itself, without a signal. The alarm was awaited first, as nothing more can arrive after
    // this.
    broker.stop();
    EXPECT_EQ(exitCode(daemon.waitForExit(60s)), 1) << daemon.standardError();
    EXPECT_NE(daemon.standardError().find("Connection to the message broker " + broker.sslUri() + " lost: "),
              std::string::npos)
        << daemon.standardError();
    EXPECT_NE(daemon.standardError().find("The link to the message broker is lost for good"), std::string::npos);
}
