/*
 * Runs a connector against a real broker, mail server and notification server while the test moves
 * the connector's clock by hand. Alarms go in through the broker or straight into the connector,
 * watcher passes turn them into mails and notifications, and these are read back from the mail
 * files and the notification server's output as short texts to compare. The process-wide set-up
 * must have succeeded before a rig is made. The settings and the notification server are shared by
 * all rigs of the program, so each rig sets its own topic and mail port and skips the
 * notifications that were there before it.
 */
#include "connectorrig.h"

#include "alarmconfiguration.h"
#include "cmsclient.h"
#include "desktopnotification.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "sharedbroker.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace std::chrono_literals;
using Pharolux::AlarmConfiguration;
using Pharolux::AlarmServerConnector;

namespace PharoluxTest {

namespace {

// Null until setUpProcess() has seen the server ready; the rig's constructor uses it unchecked.
// The server itself is a static of that method and lives until the program ends.
ChildProcess* notificationServer = nullptr;

// What the notification server has printed. It prints a notification before
// it answers the call, but the pipe is read by a thread of the test: output
// that has not changed for a moment is all there is.
std::string serverOutput()
{
    std::string out = notificationServer->standardOutput();
    while (true) {
        // Two looks 50 ms apart must agree, so a call takes at least that long.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string again = notificationServer->standardOutput();
        if (again == out)
            return out;
        out = std::move(again);
    }
}

// The condition is tried before the time is looked at, so it gets at least one try even with no
// time left, and another after the last sleep.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

// Returns 0 on success and 1 if the server is not ready within 30 seconds. The statics go in
// reverse order at exit: the server first, then its bus, then the directory.
int ConnectorRig::setUpProcess()
{
    // libnotify keeps the first bus it meets: one bus and one notification
    // server for the whole program.
    static TempDir processDir;
    setenv("PHAROLUXCONFIG", processDir.file("pharolux.ini").c_str(), 1);
    static PrivateSessionBus bus(processDir.path());
    ChildProcess::Options options;
    // The server gets the address through its own options, because this process takes it into its
    // environment only once the server is ready.
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    static ChildProcess server({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, options);
    if (!server.waitForOutput("ready", 30s))
        return 1;
    notificationServer = &server;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    unsetenv("DISPLAY");
    // Comes after the bus address is set, as libnotify finds the session bus through the
    // environment.
    Pharolux::DesktopNotification::initialise();
    AlarmConfiguration::instance()->setEMailNotificationFrom("pharolux@example.org");
    AlarmConfiguration::instance()->setEMailNotificationTo("operators@example.org");
    return 0;
}

// The mail server stores into dir, which the class declares earlier and which therefore exists by
// then. The count taken here marks where this rig's notifications begin: with 3 already printed,
// shown() leaves out the first 3.
ConnectorRig::ConnectorRig()
    : topic(SharedBroker::uniqueName("ALARM"))
    , smtp(dir.file("mail"), SmtpServerProcess::Options())
    , notificationsBefore(countOccurrences(notificationServer->standardOutput(), "summary "))
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    settings->setActiveMQTopicName(topic);
    settings->setEMailNotificationServerName("127.0.0.1");
    settings->setEMailNotificationServerPort(smtp.port());
    // The settings object outlives the rig, so values an earlier test may have set are emptied
    // here.
    settings->setActiveMQClientID("");
    settings->setActiveMQSubscriptionName("");
}

ConnectorRig::~ConnectorRig()
{
    // Does nothing more if the test has already called tearDown(), as both pointers are null then.
    tearDown();
}

std::string ConnectorRig::brokerUri()
{
    return SharedBroker::tcpUri();
}

int ConnectorRig::brokerPort()
{
    return SharedBroker::port();
}

void ConnectorRig::build()
{
    connector = std::make_unique<AlarmServerConnector>(false, false, AlarmServerConnector::Parts::StatusMapOnly);
    // The connector reads the rig's clock at each call, so a test may simply change it. The rig
    // must outlive the connector.
    connector->setClock([this] { return clock; });
}

// The URI is set before the client is made, and the connector before the client that refers to it.
// Call tearDown() before subscribing a second time, since build() replaces the connector.
void ConnectorRig::subscribe(const std::string& uri)
{
    AlarmConfiguration::instance()->setActiveMQURI(uri.empty() ? "failover:(" + brokerUri() + ")" : uri);
    build();
    client = std::make_unique<Pharolux::CMSClient>(*connector);
    connector->watchLink(client.get());
}

void ConnectorRig::tearDown()
{
    // The connector takes a last look at the subscription while stopping.
    if (connector)
        connector->shutdown();
    // The client refers to the connector, so it goes first.
    client.reset();
    connector.reset();
}

// Leaves the clock one second past the given time: from 1000, passUntil(1002) makes three passes
// and ends at 1003. A time already behind the clock makes no pass.
void ConnectorRig::passUntil(long time)
{
    for (; clock <= time; ++clock) {
        connector->checkStatusMap();
        ASSERT_TRUE(connector->waitForNotificationThreads(30s));
    }
}

// Needs subscribe() first. It waits by the real clock, which the message times follow, and leaves
// the rig's clock alone.
void ConnectorRig::publish(const std::vector<std::string>& messages)
{
    // Message times are whole seconds: the next message must fall into a
    // second of its own to be told apart from the one before.
    const long before = client->getLastMessageTime();
    while (static_cast<long>(std::time(nullptr)) <= before)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(JavaPeer::publish(brokerUri(), topic, messages), "");
    ASSERT_TRUE(eventually([&] { return client->getLastMessageTime() != before; }));
}

// Goes past the broker, so build() is enough.
void ConnectorRig::notify(const std::string& pv, const std::string& severity)
{
    connector->notifyStatusChange(Pharolux::AlarmStatusEntry(pv, severity, "HIHI_ALARM"));
}

std::string ConnectorRig::alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

std::vector<ConnectorRig::Mail> ConnectorRig::mails()
{
    std::vector<Mail> list;
    for (const std::string& file : smtp.messageFiles()) {
        const QJsonObject mail = readMail(file);
        QString body = mail["structure"].toObject()["body"].toString();
        // With plain line ends describe() can find its blank lines.
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        list.push_back({mail["subject"].toString().toStdString(), body.toStdString()});
    }
    return list;
}

std::vector<std::string> ConnectorRig::subjects()
{
    std::vector<std::string> list;
    for (const Mail& mail : mails())
        list.push_back(mail.subject);
    return list;
}

// A list of A and B, each followed by its "(in alarm since ...)", becomes "A B", or "reminder A B"
// if the mail says "acknowledged yet".
std::string ConnectorRig::describe(const Mail& mail)
{
    for (const std::string intro : {"triggered an alarm:\n\n", "acknowledged yet:\n\n"}) {
        const std::size_t start = mail.body.find(intro);
        if (start == std::string::npos)
            continue;
        // Without the closing sentence the count is larger than what is left, and the list runs to
        // the end of the body.
        std::string list = mail.body.substr(start + intro.size(), mail.body.find("\n\nPlease remember") - start - intro.size());
        for (std::size_t paren; (paren = list.find(" (in alarm since ")) != std::string::npos;)
            list.erase(paren, list.find(')', paren) + 1 - paren);
        for (char& c : list)
            if (c == '\n')
                c = ' ';
        // The first letter tells the two intros apart: only "acknowledged yet" starts with an a.
        return (intro[0] == 'a' ? "reminder " : "") + list;
    }
    return mail.subject;
}

std::vector<std::pair<std::string, std::string>> ConnectorRig::shown()
{
    std::vector<std::pair<std::string, std::string>> list;
    const std::string out = serverOutput();
    std::size_t position = 0;
    std::size_t seen = 0;
    while ((position = out.find("summary ", position)) != std::string::npos) {
        // For "summary Alarm" at position 0 the line ends at 13, so 13 - 0 - 8 = 5 characters are
        // the summary.
        const std::size_t end = out.find('\n', position);
        // The body line follows, after its 7-character label.
        const std::size_t body = std::min(out.size(), end + 1 + 7);
        // Counts every summary but keeps only those after the ones the constructor counted.
        if (seen++ >= notificationsBefore)
            list.emplace_back(out.substr(position + 8, end - position - 8),
                              out.substr(body, out.find('\n', body) - body));
        position = end;
    }
    return list;
}

// The times are cut out, as they differ from run to run: "det:a (since 10:00)" under the summary
// "Alarm" becomes "Alarm: det:a".
std::vector<std::string> ConnectorRig::notifications()
{
    std::vector<std::string> list;
    for (auto& [summary, body] : shown()) {
        for (std::size_t paren; (paren = body.find(" (since ")) != std::string::npos;)
            body.erase(paren, body.find(')', paren) + 1 - paren);
        list.push_back(summary + ": " + body);
    }
    return list;
}

std::vector<std::string> ConnectorRig::summaries()
{
    std::vector<std::string> list;
    for (const auto& [summary, body] : shown())
        list.push_back(summary);
    return list;
}

} // namespace PharoluxTest
