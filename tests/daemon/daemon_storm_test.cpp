// A storm: a power cut puts 100,000 PVs in alarm within a second, and they
// stand. pharolux-daemon, with every outside part real (the broker, the Java
// publisher as alarm server, a private exim that takes mails of at most 1 MB,
// a notification server on a private session bus), sends one mail that the
// relay takes and one notification, each naming what fits and counting the
// rest, and stays within its memory.

#include "childprocess.h"
#include "desktopsession.h"
#include "eximpeer.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// The resident memory of a process, in kB.
long residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

TEST(DaemonStorm, AHundredThousandPVsGiveOneMailThatTheRelayTakesAndOneNotification)
{
    TempDir dir;
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    EximPeer::Options eximOptions;
    eximOptions.messageSizeLimit = "1M";
    EximPeer exim(dir.file("exim"), eximOptions);
    PrivateSessionBus bus(dir.path());
    ChildProcess::Options serverOptions;
    serverOptions.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess notifications({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"}, serverOptions);
    ASSERT_TRUE(notifications.waitForOutput("ready", 30s));

    TempDir::writeFile(dir.file("pharolux.ini"),
                       "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + broker + ")\nActiveMQTopicName=" + topic
                           + "\nEMailNotificationTimeout=8\nDesktopNotificationTimeout=8\n"
                             "EMailNotificationFrom=pharolux@example.org\nEMailNotificationTo=oncall@example.org\n"
                             "EMailNotificationServerName=127.0.0.1\nEMailNotificationServerPort="
                           + std::to_string(exim.port()) + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    options.setEnvironment["LC_ALL"] = "C";
    ChildProcess daemon({PHAROLUX_BIN_DIR "/pharolux-daemon"}, options);
    ASSERT_TRUE(daemon.waitForOutput(": No alarms active.", 60s)) << daemon.standardError();

    // All within a second, as a power cut raises them: the publisher takes
    // several seconds for 100,000 here, so the broker holds them back (the
    // daemon is stopped meanwhile) and hands them over at once.
    daemon.sendSignal(SIGSTOP);
    auto storm = JavaPeer::start("AlarmPublisher", {broker, "", "", topic, "flood:100000"});
    const bool sent = storm->waitForOutput("flood sent 100000", 60s);
    daemon.sendSignal(SIGCONT);
    ASSERT_TRUE(sent) << storm->standardError();
    ASSERT_TRUE(daemon.waitForOutput(": Number of active alarms: 100000", 60s)) << daemon.standardError();
    const long takenIn = residentKilobytes(daemon.pid());
    std::cout << "resident once taken in: " << takenIn << " kB" << std::endl;

    // One mail that the relay took, within its limit, naming what fits and
    // counting the rest. Each PV falls due once its own delay has run out,
    // counted in whole seconds: on a machine so busy that taking the storm in
    // spans the turn of a second, what fell due in the later second follows
    // in a second mail, which then holds what the first could only count.
    ASSERT_TRUE(exim.waitForDeliveries(1, 60s)) << daemon.standardError() << exim.rejectLog();
    const std::string file = exim.deliveredFiles().at(0);
    EXPECT_LE(TempDir::readFile(file).size(), 1024u * 1024u);
    const QString body = readMail(file)["structure"].toObject()["body"].toString();
    const int named = body.count(QStringLiteral("flood:"));
    EXPECT_GT(named, 50000);
    const QRegularExpressionMatch more
        = QRegularExpression(QStringLiteral("\\.\\.\\. and (\\d+) more PV\\(s\\) in alarm, not named here")).match(body);
    ASSERT_TRUE(more.hasMatch()) << body.right(400).toStdString();
    const int counted = more.captured(1).toInt();
    EXPECT_LE(named + counted, 100000);

    // A notification naming thirty of them. Each PV is shown once its own
    // delay has run out, counted in whole seconds: a storm taken in across
    // the turn of a second falls due in two passes, and gives two.
    ASSERT_TRUE(notifications.waitForOutput(" more PV(s) in alarm.|", 30s)) << notifications.standardOutput();
    std::this_thread::sleep_for(3s);
    const std::string shown = notifications.standardOutput();
    const int shows = countOccurrences(shown, "notify ");
    EXPECT_GE(shows, 1);
    EXPECT_LE(shows, 2) << shown;
    EXPECT_EQ(countOccurrences(shown, "|flood:"), 30 * shows) << shown;
    if (named + counted == 100000)
        EXPECT_EQ(exim.deliveredFiles().size(), 1u);
    else
        EXPECT_LE(exim.deliveredFiles().size(), 2u);
    for (const std::string& delivered : exim.deliveredFiles())
        EXPECT_LE(TempDir::readFile(delivered).size(), 1024u * 1024u);

    // About what 100,000 standing alarms take (bench/README.md: 44 MB), with
    // room for the intake's peak, which the allocator keeps: it grows with
    // how many messages the broker hands over at once, that is with the load
    // of the machine (46 to 58 MB seen once taken in on an idle machine, run
    // after run of the same daemon, and 70 MB beside a build). The bound is
    // one that load does not reach and a copy of the alarms would; the mail
    // adds the PVs it could only count (named in the next one), a few MB.
    const long resident = residentKilobytes(daemon.pid());
    std::cout << "resident after the storm's mail and notification: " << resident << " kB" << std::endl;
    EXPECT_GT(takenIn, 0);
    EXPECT_LT(resident - takenIn, 5 * 1024) << resident << " kB";
    EXPECT_LT(resident, 96 * 1024) << resident << " kB";

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(30s), 0) << daemon.standardError();
    EXPECT_EQ(daemon.standardError(), "");
}
