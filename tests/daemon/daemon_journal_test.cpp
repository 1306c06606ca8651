// The record of what was told in the systemd journal: the daemon run as a
// service whose output is the journal's stream, with a journald of the
// test's own (in a mount namespace of its own, so root is needed), the real
// broker with the Java publisher and aiosmtpd; the fields read back with
// journalctl, as an operator asks them.
#include "childprocess.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// journalctl's JSON lines of the entries that match, one object each.
std::vector<QJsonObject> entries(const std::string& directory, const std::vector<std::string>& matches)
{
    // Matches on different fields narrow the result, while several on the same field widen it, as
    // journalctl combines them. With -o json each entry is one line of output.
    std::vector<std::string> argv = {"/usr/bin/journalctl", "-D", directory, "--no-pager", "-o", "json"};
    argv.insert(argv.end(), matches.begin(), matches.end());
    // The exit status is not looked at: a run that prints nothing gives an empty vector, so
    // callers can poll until entries turn up.
    const ChildProcess::Outcome run = ChildProcess::run(argv, ChildProcess::Options(), 30s);
    std::vector<QJsonObject> found;
    std::size_t at = 0;
    while (at < run.out.size()) {
        // For "{a}\n{b}" the first pass takes 0 to 3 and goes on at 4. The second finds no
        // newline, so it ends at the size, 7, and the 8 that follows ends the loop.
        std::size_t end = run.out.find('\n', at);
        if (end == std::string::npos)
            end = run.out.size();
        const QJsonDocument line = QJsonDocument::fromJson(QByteArray::fromStdString(run.out.substr(at, end - at)));
        if (line.isObject())
            found.push_back(line.object());
        at = end + 1;
    }
    return found;
}

// A field's values: journalctl gives one as a string, several as an array.
std::vector<std::string> values(const QJsonObject& entry, const char* field)
{
    // A field the entry lacks gives an empty vector. toArray() of a string is an empty array, so a
    // single value is not added twice.
    const QJsonValue value = entry.value(QLatin1String(field));
    std::vector<std::string> all;
    if (value.isString())
        all.push_back(value.toString().toStdString());
    for (const QJsonValue& each : value.toArray())
        all.push_back(each.toString().toStdString());
    return all;
}

} // namespace

TEST(DaemonJournal, TheRecordsGoToTheJournalWithFieldsOfTheirOwnAndNotAlsoAsLines)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a journal of the test's own takes a mount namespace, which takes root";
    if (access("/lib/systemd/systemd-journald", X_OK) != 0)
        GTEST_SKIP() << "no systemd-journald";
    // Declared before the processes that use its files, so it is destroyed after them.
    TempDir dir;
    const std::string journal = dir.file("journal");
    mkdir(journal.c_str(), 0755);
    SmtpServerProcess smtp(dir.file("mail"), SmtpServerProcess::Options());
    // The broker is shared, so a topic of its own keeps other tests' alarms from upsetting the
    // exact counts below.
    const std::string topic = SharedBroker::uniqueName("ALARM");
    TempDir::writeFile(dir.file("pharolux.ini"),
                       "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + SharedBroker::tcpUri() + ")\n"
                       "ActiveMQTopicName=" + topic + "\nEMailNotificationTimeout=1\n"
                       "EMailNotificationFrom=pharolux@example.org\n"
                       "EMailNotificationTo=operators@example.org, shift@example.org\n"
                       "EMailNotificationServerName=127.0.0.1\n"
                       "EMailNotificationServerPort=" + std::to_string(smtp.port()) + "\n");
    ChildProcess::Options options;
    options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
    options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
    options.setEnvironment["LC_ALL"] = "C";
    options.unsetEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS");
    // Private propagation keeps mounts made inside the namespace from spreading to the host. The
    // script gets the journal directory and the daemon's path as its arguments.
    ChildProcess service({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                          PHAROLUX_SOURCE_DIR "/tests/daemon/journal-run.sh", journal,
                          PHAROLUX_BIN_DIR "/pharolux-daemon"},
                         options);
    // Its lines reach the journal through the stream.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Publishing waits for this line, since a subscription that is not durable misses what
            // was sent before it. Only the end is compared because a time stamp comes first.
            for (const QJsonObject& line : entries(journal, {"_TRANSPORT=stdout"}))
                if (line.value(QLatin1String("MESSAGE")).toString().endsWith(QLatin1String(": No alarms active.")))
                    return true;
            return false;
        },
        60s))
        << service.standardError();

    ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic,
                                {"map:TEXT=STATE|NAME=epics://det:hv|SEVERITY=MAJOR|STATUS=HIHI_ALARM"}),
              "");
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << service.standardError();
    std::vector<QJsonObject> mailed;
    // The mail's arrival does not prove that its record can be read yet, so the journal is polled
    // too. The lambda leaves the last result in mailed.
    ASSERT_TRUE(waitUntil([&] { return !(mailed = entries(journal, {"PHAROLUX_CHANNEL=email"})).empty(); }, 30s));
    // One mail to two recipients makes one record, not two. An assertion, because the next line
    // takes the first element.
    ASSERT_EQ(mailed.size(), 1u);
    const QJsonObject& record = mailed[0];
    EXPECT_EQ(values(record, "MESSAGE"),
              std::vector<std::string>{"Told: E-mail alarm \"Detector Control System Alarm\" of det:hv to "
                                       "operators@example.org, shift@example.org: accepted (attempt 1)."});
    EXPECT_EQ(values(record, "PHAROLUX_KIND"), std::vector<std::string>{"alarm"});
    EXPECT_EQ(values(record, "PHAROLUX_OUTCOME"), std::vector<std::string>{"accepted"});
    EXPECT_EQ(values(record, "PHAROLUX_SUBJECT"), std::vector<std::string>{"Detector Control System Alarm"});
    EXPECT_EQ(values(record, "PHAROLUX_ATTEMPT"), std::vector<std::string>{"1"});
    EXPECT_EQ(values(record, "PHAROLUX_PV"), std::vector<std::string>{"det:hv"});
    EXPECT_EQ(values(record, "PHAROLUX_PV_COUNT"), std::vector<std::string>{"1"});
    // One entry carries the field twice, in the order of the setting.
    EXPECT_EQ(values(record, "PHAROLUX_RECIPIENT"),
              (std::vector<std::string>{"operators@example.org", "shift@example.org"}));
    // Syslog level 6 is informational.
    EXPECT_EQ(values(record, "PRIORITY"), std::vector<std::string>{"6"});
    // journald sets this field itself: "journal" for entries sent by its native protocol, "stdout"
    // for lines read from a service's stream.
    EXPECT_EQ(values(record, "_TRANSPORT"), std::vector<std::string>{"journal"});
    // Asked as README asks: by PV, and by recipient.
    EXPECT_EQ(entries(journal, {"PHAROLUX_PV=det:hv"}).size(), 1u);
    // A match holds if one of a repeated field's values equals it, so the second recipient finds
    // the entry too.
    EXPECT_EQ(entries(journal, {"PHAROLUX_RECIPIENT=shift@example.org"}).size(), 1u);

    // Not told twice: the record is not also a line on the stream.
    for (const QJsonObject& line : entries(journal, {"_TRANSPORT=stdout"}))
        EXPECT_EQ(line.value(QLatin1String("MESSAGE")).toString().indexOf(QLatin1String("Told: ")), -1)
            << line.value(QLatin1String("MESSAGE")).toString().toStdString();
    std::string lines;
    for (const QJsonObject& line : entries(journal, {"_TRANSPORT=stdout"}))
        lines += line.value(QLatin1String("MESSAGE")).toString().toStdString() + "\n";
    // The newlines on both sides demand a whole line without a time stamp. Finding it also shows
    // that the stream still carried the daemon's output around the mail, so the missing "Told: "
    // is no empty result.
    EXPECT_NE(lines.find("\nSending alarm notification by e-mail!\n"), std::string::npos) << lines;

    service.sendSignal(SIGTERM);
    const int status = service.waitForExit(30s);
    // The exit code counts only after a normal exit: an end by SIGTERM itself would give status
    // 15, for which WIFEXITED is false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << service.standardError();
}
