// The e-mail channel's retry policy on a fake monotonic clock, with the real
// e-mail sender talking to real SMTP peers: aiosmtpd that greylists or refuses,
// and a port where nothing listens.
#include "alarmconfiguration.h"
#include "emailsender.h"
#include "mailchannel.h"

#include "childprocess.h"
#include "peers.h"
#include "ports.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <map>
#include <numeric>
#include <random>
#include <cstdlib>
#include <mutex>

using namespace PharoluxTest;
using namespace std::chrono_literals;
using Pharolux::AlarmConfiguration;
using Pharolux::AlarmStatusEntry;
using Pharolux::EMailSender;
using Pharolux::MailChannel;

namespace {

std::vector<AlarmStatusEntry> alarms(const std::vector<std::string>& names)
{
    std::vector<AlarmStatusEntry> entries;
    for (const auto& name : names)
        entries.emplace_back(name, "MAJOR", "HIHI_ALARM");
    return entries;
}

std::vector<MailChannel::Tagged> tagged(const std::vector<MailChannel::Waiting>& items)
{
    std::vector<MailChannel::Tagged> result;
    for (const auto& item : items)
        result.emplace_back(item.entry.getPVName(), item.tag);
    return result;
}

// For channels that are never handed a notice or a reminder.
EMailSender::Delivery unexpectedNotice(const EMailSender::Notice& notice)
{
    ADD_FAILURE() << "a notice: " << notice.subject;
    return EMailSender::Delivery{EMailSender::Outcome::Permanent, {}, {}};
}

EMailSender::Delivery unexpectedReminder(std::vector<AlarmStatusEntry>)
{
    ADD_FAILURE() << "a reminder";
    return EMailSender::Delivery{EMailSender::Outcome::Permanent, {}, {}};
}

// The server the next channel's sender is built for.
Pharolux::MailServer mailServer;

void useServer(int port)
{
    mailServer.host = "127.0.0.1";
    mailServer.port = static_cast<unsigned int>(port);
}

// The body of a delivered mail, reduced to its PV lines.
std::string listedPVs(const std::string& file)
{
    const QJsonObject mail = readMail(file);
    QString body = mail["structure"].toObject()["body"].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString intro = QStringLiteral("triggered an alarm:\n\n");
    body = body.mid(body.indexOf(intro) + intro.size());
    return body.left(body.indexOf(QStringLiteral("\n\nPlease remember"))).toStdString();
}

// A channel whose attempts go through the real sender; each attempt notes the
// fake time it started at and the PVs it listed. An attempt can be held back
// at a gate, as a slow server would hold it.
class Channel
{
public:
    Channel()
        : channel([this](std::vector<AlarmStatusEntry> entries) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                std::string names;
                for (const auto& entry : entries)
                    names += (names.empty() ? "" : " ") + entry.getPVName();
                attempts.push_back({clock, names});
                changed.notify_all();
                changed.wait(lock, [this] { return gateOpen; });
            }
            return sender.sendAlarmNotification(std::move(entries));
        },
        [this](const EMailSender::Notice& notice) { return sender.sendNotice(notice); },
        [this](std::vector<AlarmStatusEntry> entries) { return sender.sendReminder(std::move(entries)); })
    {
    }

    // One watcher pass at the given time. An attempt it starts is waited for,
    // and taken in by a second pass at the same time: on the fake clock no
    // time passes during a dialogue. An attempt held at the gate is waited for
    // until it has begun.
    void passAt(long time)
    {
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            clock = time;
            before = attempts.size();
        }
        channel.pass(time);
        std::unique_lock<std::mutex> lock(mutex);
        if (!gateOpen) {
            changed.wait_for(lock, 200ms, [&] { return attempts.size() > before; });
            return;
        }
        lock.unlock();
        ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 30s));
        channel.pass(time);
    }

    void closeGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }

    struct Attempt
    {
        long time;
        std::string names;
        bool operator==(const Attempt& other) const { return time == other.time && names == other.names; }
    };

    std::vector<Attempt> takeAttempts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(attempts);
    }

private:
    long clock = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    std::vector<Attempt> attempts;

public:
    EMailSender sender{mailServer};
    // Last, so that it goes first: its worker may still be in an attempt.
    MailChannel channel;
};

std::ostream& operator<<(std::ostream& out, const Channel::Attempt& attempt)
{
    return out << attempt.time << ":" << attempt.names;
}

} // namespace

TEST(MailChannel, AGreylistedMailIsTriedAgainWithGrowingPausesAndPVsThatComeMeanwhileJoinIt)
{
    TempDir dir;
    SmtpServerProcess::Options options;
    options.greylist = 3;
    SmtpServerProcess server(dir.file("mail"), options);
    useServer(server.port());

    Channel mail;
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:b"}), 0);
    for (long t = 0; t <= 400; ++t) {
        // PVs that fall due during a pause wait for the next try, in name order.
        if (t == 50)
            mail.channel.add(alarms({"det:a"}), t);
        // One already waiting is not listed twice, nor one given twice at
        // once; a batch out of name order is put in order.
        if (t == 100)
            mail.channel.add(alarms({"det:c", "det:b", "det:c"}), t);
        mail.passAt(t);
    }
    const std::string errors = testing::internal::GetCapturedStderr();

    const std::vector<Channel::Attempt> expected = {
        {0, "det:b"}, {30, "det:b"}, {90, "det:a det:b"}, {210, "det:a det:b det:c"}};
    EXPECT_EQ(mail.takeAttempts(), expected);
    ASSERT_EQ(server.messageFiles().size(), 1u) << errors;
    EXPECT_EQ(listedPVs(server.messageFiles().front()), "det:a\ndet:b\ndet:c");
    EXPECT_EQ(mail.channel.waiting(), 0u);
    for (const char* pause : {"30 s", "60 s", "120 s"})
        EXPECT_EQ(countOccurrences(errors, std::string("E-mail not delivered, trying again in ") + pause + ".\n"), 1)
            << errors;
    EXPECT_EQ(countOccurrences(errors, "451 4.7.1"), 3) << errors;

    // Delivered: the next PV goes out at once, with no pause left over.
    mail.channel.add(alarms({"det:c"}), 401);
    mail.passAt(401);
    EXPECT_EQ(mail.takeAttempts(), (std::vector<Channel::Attempt>{{401, "det:c"}}));
    ASSERT_TRUE(server.waitForMessages(2, 10s));
    EXPECT_EQ(listedPVs(server.messageFiles().back()), "det:c");
}

TEST(MailChannel, PausesStopGrowingAtTenMinutesAndAPVIsGivenUpAfterADay)
{
    useServer(freePort()); // nothing listens: every connection is refused at once
    Channel mail;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:old"}), 0);
    mail.passAt(0);
    bool youngAdded = false;
    for (;;) {
        const long next = mail.channel.nextAttemptAt();
        ASSERT_NE(next, LONG_MIN);
        ASSERT_LT(next, 2 * MailChannel::giveUpAfter);
        // A PV that comes late in the day waits its own full day.
        if (!youngAdded && next > MailChannel::giveUpAfter - 3600) {
            mail.channel.add(alarms({"det:young"}), next - 1);
            youngAdded = true;
        }
        mail.passAt(next - 1); // not yet
        mail.passAt(next);
        if (mail.channel.waiting() == 1 && youngAdded)
            break;
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    const std::vector<Channel::Attempt> attempts = mail.takeAttempts();
    ASSERT_GE(attempts.size(), 10u);
    std::vector<long> pauses;
    for (std::size_t i = 1; i < attempts.size(); ++i)
        pauses.push_back(attempts[i].time - attempts[i - 1].time);
    EXPECT_EQ(std::vector<long>(pauses.begin(), pauses.begin() + 7), (std::vector<long>{30, 60, 120, 240, 480, 600, 600}));
    for (long pause : pauses)
        EXPECT_LE(pause, 600);
    // The old PV went with the first failure after a full day; the young one still waits.
    EXPECT_GE(attempts.back().time, MailChannel::giveUpAfter);
    EXPECT_LT(attempts.back().time, MailChannel::giveUpAfter + 600);
    EXPECT_EQ(attempts.back().names, "det:old det:young");
    EXPECT_EQ(countOccurrences(errors, "E-mail given up after 24 h without delivery. It listed: det:old\n"), 1) << errors;
    EXPECT_EQ(mail.channel.waiting(), 1u);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(mail.channel.stop(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E-mail not delivered before stopping. It listed: det:young\n");
}

TEST(MailChannel, APermanentRefusalIsReportedAndNotTriedAgain)
{
    TempDir dir;
    SmtpServerProcess::Options options;
    options.refuse = {"operators@example.org"};
    SmtpServerProcess server(dir.file("mail"), options);
    useServer(server.port());

    Channel mail;
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:a", "det:b"}), 0);
    for (long t = 0; t <= 700; ++t)
        mail.passAt(t);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mail.takeAttempts(), (std::vector<Channel::Attempt>{{0, "det:a det:b"}}));
    EXPECT_NE(errors.find("550 5.1.1"), std::string::npos) << errors;
    EXPECT_NE(errors.find("E-mail refused by the server for good, not trying again. It listed: det:a, det:b\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(mail.channel.waiting(), 0u);
    EXPECT_TRUE(server.messageFiles().empty());
}

TEST(MailChannel, AServerThatNeverAnswersIsAPassingFault)
{
    // It takes the connection and says nothing: the sender gives up waiting
    // for the greeting, and the channel tries again after the pause.
    ScriptedServer silent(QJsonArray{QJsonArray{"sleep", 20000}});
    useServer(silent.port());
    // Relays may pause minutes before they greet; not this long in a test.
    EMailSender::limitWaits(std::chrono::seconds(2));
    Channel mail;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:a"}), 0);
    mail.passAt(0);
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(errors.find("An error occured while connecting to the SMTP server."), std::string::npos) << errors;
    EXPECT_NE(errors.find("E-mail not delivered, trying again in 30 s.\n"), std::string::npos) << errors;
    EXPECT_EQ(mail.channel.nextAttemptAt(), 30);
    EXPECT_EQ(mail.channel.waiting(), 1u);
    EMailSender::limitWaits(std::chrono::milliseconds(0));
}

TEST(MailChannel, OneDialogueAtATimeAndTheStopIsBoundedWhileOneHangs)
{
    TempDir dir;
    SmtpServerProcess server(dir.file("mail"), SmtpServerProcess::Options());
    useServer(server.port());

    Channel mail;
    // The first dialogue hangs; PVs that fall due meanwhile wait for the next mail.
    mail.closeGate();
    mail.channel.add(alarms({"det:a"}), 0);
    mail.passAt(0);
    for (long t = 1; t <= 5; ++t) {
        mail.channel.add(alarms({"det:" + std::to_string(t)}), t);
        mail.passAt(t);
    }
    EXPECT_EQ(mail.takeAttempts(), (std::vector<Channel::Attempt>{{0, "det:a"}}));
    EXPECT_EQ(mail.channel.waiting(), 6u);

    mail.openGate();
    ASSERT_TRUE(mail.channel.waitIdle(std::chrono::steady_clock::now() + 30s));
    mail.passAt(6);
    EXPECT_EQ(mail.takeAttempts(), (std::vector<Channel::Attempt>{{6, "det:1 det:2 det:3 det:4 det:5"}}));
    ASSERT_TRUE(server.waitForMessages(2, 10s));
    EXPECT_EQ(listedPVs(server.messageFiles()[0]), "det:a");
    EXPECT_EQ(listedPVs(server.messageFiles()[1]), "det:1\ndet:2\ndet:3\ndet:4\ndet:5");

    // A dialogue that hangs past the stop's deadline is left behind, and what
    // it listed is reported as not delivered.
    mail.closeGate();
    mail.channel.add(alarms({"det:x"}), 7);
    mail.passAt(7);
    testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(mail.channel.stop(before + 500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E-mail not delivered before stopping. It listed: det:x\n");
    mail.openGate(); // let the abandoned attempt end before the test's objects go
    ASSERT_TRUE(server.waitForMessages(3, 10s));
}

TEST(MailChannel, RemindersAndNoticesGoInMailsOfTheirOwnAndARemindersLosesAcknowledgedPVs)
{
    TempDir dir;
    SmtpServerProcess::Options options;
    options.greylist = 1;
    SmtpServerProcess server(dir.file("mail"), options);
    useServer(server.port());

    Channel mail;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:a"}), 0);
    mail.channel.addReminder({{AlarmStatusEntry("det:b", "MAJOR", "HIHI_ALARM"), 0, 1},
                              {AlarmStatusEntry("det:c", "MAJOR", "HIHI_ALARM"), 0, 2}});
    mail.channel.addNotice(std::string(), {"Detector Control System Alarm: all clear", "All clear.\n", {}}, 0,
                           MailChannel::NoticeOrder::InTurn);
    // An urgent notice goes first; a newer one on the same matter replaces it.
    mail.channel.addNotice("blindness", {"Detector Control System Alarm: alarm notifier is blind", "Blind.\n", {}}, 0);
    mail.channel.addNotice("blindness", {"Detector Control System Alarm: alarm notifier sees again", "Sees.\n", {}}, 0);
    mail.passAt(0); // greylisted: all of it waits 30 s
    // Acknowledged during the pause: out of the reminder.
    mail.channel.withdrawReminders([](const std::string& pv, std::uint64_t) { return pv != "det:c"; });
    for (long t = 1; t <= 40; ++t)
        mail.passAt(t);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(server.waitForMessages(4, 10s)) << errors;
    std::vector<std::string> subjects;
    for (const std::string& file : server.messageFiles())
        subjects.push_back(readMail(file)["subject"].toString().toStdString());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Detector Control System Alarm: alarm notifier sees again",
                                                  "Detector Control System Alarm",
                                                  "Detector Control System Alarm: reminder",
                                                  "Detector Control System Alarm: all clear"}));
    EXPECT_EQ(listedPVs(server.messageFiles()[1]), "det:a");
    QString reminder = readMail(server.messageFiles()[2])["structure"].toObject()["body"].toString();
    EXPECT_NE(reminder.indexOf("acknowledged yet:\r\n\r\ndet:b (in alarm since "), -1) << reminder.toStdString();
    EXPECT_EQ(reminder.indexOf("det:c"), -1) << reminder.toStdString();
    EXPECT_EQ(tagged(mail.channel.takeDelivered()), (std::vector<MailChannel::Tagged>{{"det:a", 0}, {"det:b", 1}}));
    EXPECT_EQ(mail.channel.remindersWaiting(), 0u);
    EXPECT_EQ(mail.channel.noticesWaiting(), 0u);
}

TEST(MailChannel, AReminderThatWaitsGoesBeforeAnAlarmMailHandedInAfterIt)
{
    TempDir dir;
    SmtpServerProcess::Options options;
    options.greylist = 1;
    SmtpServerProcess server(dir.file("mail"), options);
    useServer(server.port());

    Channel mail;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mail.channel.addReminder({{AlarmStatusEntry("det:a", "MAJOR", "HIHI_ALARM"), 10, 1},
                              {AlarmStatusEntry("det:d", "MAJOR", "HIHI_ALARM"), 10, 4}});
    mail.passAt(10); // greylisted: the reminder waits 30 s
    // A new alarm while the reminder waits.
    mail.channel.addInNameOrder({{AlarmStatusEntry("det:c", "MAJOR", "HIHI_ALARM"), 16, 5}});
    for (long t = 11; t <= 50; ++t)
        mail.passAt(t);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(server.waitForMessages(2, 10s)) << errors;
    const std::vector<std::string> files = server.messageFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readMail(files[0])["subject"].toString().toStdString(), "Detector Control System Alarm: reminder");
    const QString reminder = readMail(files[0])["structure"].toObject()["body"].toString();
    EXPECT_NE(reminder.indexOf("det:a"), -1) << reminder.toStdString();
    EXPECT_NE(reminder.indexOf("det:d"), -1) << reminder.toStdString();
    EXPECT_EQ(readMail(files[1])["subject"].toString().toStdString(), "Detector Control System Alarm");
    EXPECT_EQ(listedPVs(files[1]), "det:c");
    EXPECT_EQ(tagged(mail.channel.takeDelivered()),
              (std::vector<MailChannel::Tagged>{{"det:a", 1}, {"det:c", 5}, {"det:d", 4}}));
}

TEST(MailChannel, DeliveredListsAreHandedOverWithTheirEntriesEachNameOnceWithItsLatestTag)
{
    const auto delivered = [](std::vector<AlarmStatusEntry>) { return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}}; };
    MailChannel channel(delivered, [](const EMailSender::Notice&) { return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}}; },
                        delivered);
    const auto settle = [&channel](long time) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            channel.pass(time);
            ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
        }
    };

    // One mail: its list as it was handed in, the same entries.
    const std::vector<AlarmStatusEntry> listed = alarms({"det:a", "det:b", "det:c"});
    channel.addInNameOrder({{listed[0], 0, 7}, {listed[1], 0, 8}, {listed[2], 0, 9}});
    settle(1);
    std::vector<MailChannel::Waiting> got = channel.takeDelivered();
    ASSERT_EQ(tagged(got), (std::vector<MailChannel::Tagged>{{"det:a", 7}, {"det:b", 8}, {"det:c", 9}}));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i].entry.sharesTextsWith(listed[i]));
    EXPECT_TRUE(channel.takeDelivered().empty());

    // A mail and a reminder delivered before they are taken: one list in
    // name order, a PV in both with the later of its tags.
    channel.addInNameOrder({{listed[1], 2, 12}, {listed[2], 2, 13}});
    channel.addReminder({{listed[0], 2, 7}, {listed[1], 2, 8}});
    settle(2);
    EXPECT_EQ(tagged(channel.takeDelivered()),
              (std::vector<MailChannel::Tagged>{{"det:a", 7}, {"det:b", 12}, {"det:c", 13}}));
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

TEST(MailChannel, ListsMergeIntoWhatWaitsEachNameOnceWithItsLatestTag)
{
    // The server never takes the mail: every list joins what waits, through
    // each path of the merge (a few into many, many into a few, lists of
    // any order, and the attempt's list merged back after its failure).
    std::vector<AlarmStatusEntry> reports;
    for (int n = 0; n < 2000; ++n)
        reports.emplace_back("det:pv" + std::to_string(10000 + n), "MAJOR", "HIHI_ALARM");
    std::mt19937 random(7);
    const auto never = [](std::vector<AlarmStatusEntry>) { return EMailSender::Delivery{EMailSender::Outcome::Transient, {}, {}}; };
    MailChannel channel(never, unexpectedNotice, unexpectedReminder);
    std::map<std::string, std::uint64_t> expected;
    long now = 0;
    std::uint64_t tag = 0;
    for (const std::size_t size : {1500, 1, 3, 2000, 0, 40, 1, 700, 2}) {
        std::vector<std::size_t> picked(reports.size());
        std::iota(picked.begin(), picked.end(), 0);
        std::shuffle(picked.begin(), picked.end(), random);
        picked.resize(size);
        const bool inOrder = random() % 2 == 0;
        if (inOrder)
            std::sort(picked.begin(), picked.end());
        std::vector<MailChannel::Waiting> items;
        std::vector<AlarmStatusEntry> entries;
        std::vector<std::uint64_t> tags;
        for (const std::size_t n : picked) {
            ++tag;
            items.push_back({reports[n], now, tag});
            entries.push_back(reports[n]);
            tags.push_back(tag);
            expected[reports[n].getPVName()] = tag; // tags only grow
        }
        // Into the queue, or beside an attempt under way, which fails and
        // whose list goes back into the queue.
        const bool duringAttempt = random() % 2 == 0;
        if (duringAttempt)
            channel.pass(now);
        if (inOrder)
            channel.addInNameOrder(std::move(items));
        else
            channel.add(std::move(entries), tags, now);
        if (!duringAttempt)
            channel.pass(now);
        ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
        channel.pass(now);
        now += 1000;
        std::vector<MailChannel::Tagged> waiting = channel.waitingTags();
        std::sort(waiting.begin(), waiting.end());
        EXPECT_EQ(waiting, std::vector<MailChannel::Tagged>(expected.begin(), expected.end())) << size;
    }
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

namespace {

// A channel whose attempts are scripted: each kind of attempt takes the next
// of its results and notes when it came and to whom.
class ScriptedChannel
{
public:
    using Delivery = EMailSender::Delivery;
    using Outcome = EMailSender::Outcome;

    struct Attempt
    {
        long time;
        std::string what; // the PVs listed, or the subject of a notice
        std::vector<std::string> recipients;
        bool operator==(const Attempt& other) const
        {
            return time == other.time && what == other.what && recipients == other.recipients;
        }
    };

    ScriptedChannel(std::vector<Delivery> listResults, std::vector<Delivery> noticeResults)
        : lists(std::move(listResults))
        , notices(std::move(noticeResults))
        , channel(
              [this](std::vector<AlarmStatusEntry> entries) {
                  std::string names;
                  for (const auto& entry : entries)
                      names += (names.empty() ? "" : " ") + entry.getPVName();
                  return next(lists, {clock, names, {}});
              },
              [this](const EMailSender::Notice& notice) {
                  return next(notices, {clock, notice.subject, notice.recipients});
              },
              unexpectedReminder)
    {
    }
    ~ScriptedChannel() { channel.stop(std::chrono::steady_clock::now() + 10s); }

    // One pass at the given time; an attempt it starts is waited for and
    // taken in, and one that this starts is waited for too.
    void passAt(long time)
    {
        clock = time;
        channel.pass(time);
        ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
        channel.pass(time);
        ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
    }

    static Delivery owing(Outcome outcome, std::vector<std::string> owed)
    {
        return Delivery{outcome, owed, {"Detector Control System Alarm", "the mail as composed\n", owed}};
    }

    std::vector<Attempt> attempts;

private:
    Delivery next(std::vector<Delivery>& results, Attempt attempt)
    {
        attempts.push_back(std::move(attempt));
        if (results.empty())
            return Delivery{Outcome::Delivered, {}, {}};
        Delivery result = results.front();
        results.erase(results.begin());
        return result;
    }

    std::atomic<long> clock{0};
    std::vector<Delivery> lists;
    std::vector<Delivery> notices;

public:
    MailChannel channel;
};

std::ostream& operator<<(std::ostream& out, const ScriptedChannel::Attempt& attempt)
{
    out << attempt.time << ":" << attempt.what << " to";
    for (const auto& recipient : attempt.recipients)
        out << " " << recipient;
    return out;
}

} // namespace

TEST(MailChannel, ARecipientRefusedForNowIsOwedTheMailAloneOnAPauseOfItsOwn)
{
    using Outcome = EMailSender::Outcome;
    // The alarm mail goes to all but b, whose mailbox refuses it for now,
    // twice more; mail to everybody goes on meanwhile.
    ScriptedChannel mail({ScriptedChannel::owing(Outcome::Delivered, {"b@example.org"})},
                         {EMailSender::Delivery{Outcome::Transient, {}, {}},
                          ScriptedChannel::owing(Outcome::Transient, {"b@example.org"})});
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:a"}), 0);
    for (long t = 0; t <= 300; ++t) {
        if (t == 5)
            mail.channel.add(alarms({"det:b"}), t);
        mail.passAt(t);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::vector<std::string> b{"b@example.org"};
    EXPECT_EQ(mail.attempts, (std::vector<ScriptedChannel::Attempt>{{0, "det:a", {}},
                                                                    {5, "det:b", {}},
                                                                    {30, "Detector Control System Alarm", b},
                                                                    {90, "Detector Control System Alarm", b},
                                                                    {210, "Detector Control System Alarm", b}}));
    // The PVs counted as mailed as soon as a recipient had them.
    EXPECT_EQ(tagged(mail.channel.takeDelivered()), (std::vector<MailChannel::Tagged>{{"det:a", 0}, {"det:b", 0}}));
    EXPECT_EQ(mail.channel.noticesWaiting(), 0u);
    EXPECT_EQ(mail.channel.waiting(), 0u);
    EXPECT_EQ(mail.channel.nextAttemptAt(), LONG_MIN); // nobody else's mail was held back
    for (const char* pause : {"30 s", "60 s", "120 s"})
        EXPECT_EQ(countOccurrences(errors, std::string("Trying the e-mail \"Detector Control System Alarm\" again for "
                                                       "b@example.org alone in ")
                                               + pause + ".\n"),
                  1)
            << errors;
}

TEST(MailChannel, PVsThatNoRecipientTookYetWaitForTheMailOwedToThoseRefusedForNow)
{
    using Outcome = EMailSender::Outcome;
    // a refused the mail for good, b for now: nobody has it yet.
    ScriptedChannel mail({ScriptedChannel::owing(Outcome::Transient, {"b@example.org"})}, {});
    testing::internal::CaptureStderr();
    mail.channel.add(alarms({"det:a", "det:b"}), 0);
    mail.passAt(0);
    EXPECT_TRUE(mail.channel.takeDelivered().empty());
    EXPECT_EQ(mail.channel.waiting(), 2u);
    EXPECT_EQ(mail.channel.noticesWaiting(), 1u);
    // Saved meanwhile, the PVs count as not yet mailed.
    EXPECT_EQ(mail.channel.tagsWaiting().size(), 2u);
    for (long t = 1; t <= 30; ++t)
        mail.passAt(t);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(mail.attempts.size(), 2u);
    EXPECT_EQ(mail.attempts[1], (ScriptedChannel::Attempt{30, "Detector Control System Alarm", {"b@example.org"}}));
    EXPECT_EQ(tagged(mail.channel.takeDelivered()), (std::vector<MailChannel::Tagged>{{"det:a", 0}, {"det:b", 0}}));
    EXPECT_EQ(mail.channel.waiting(), 0u);
}

TEST(MailChannel, NoticesNotYetTakenAreKeptAndSentByTheNextRunNewerWordsReplacingThem)
{
    using Outcome = EMailSender::Outcome;
    std::vector<MailChannel::KeptNotice> kept;
    {
        ScriptedChannel before({}, {EMailSender::Delivery{Outcome::Transient, {}, {}}});
        testing::internal::CaptureStderr();
        before.channel.addNotice(std::string(), {"Detector Control System Alarm: all clear", "All clear.\n", {}}, 10,
                                 MailChannel::NoticeOrder::InTurn);
        before.channel.addNotice("blindness", {"Detector Control System Alarm: alarm notifier is blind", "Blind.\n", {}},
                                 12);
        const std::uint64_t changes = before.channel.noticeChanges();
        before.passAt(20); // the blindness notice fails and goes back
        EXPECT_NE(before.channel.noticeChanges(), changes);
        kept = before.channel.keptNotices(25);
        testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].notice.subject, "Detector Control System Alarm: all clear");
    EXPECT_EQ(kept[0].age, 15);
    EXPECT_EQ(kept[0].order, MailChannel::NoticeOrder::InTurn);
    EXPECT_EQ(kept[1].topic, "blindness");
    EXPECT_EQ(kept[1].age, 13);
    EXPECT_EQ(kept[1].order, MailChannel::NoticeOrder::Urgent);

    // The next run: a newer word on the blindness came before the kept ones were restored.
    ScriptedChannel after({}, {});
    after.channel.addNotice("blindness", {"Detector Control System Alarm: alarm notifier sees again", "Sees.\n", {}},
                            100);
    after.channel.restoreNotices(kept, 100);
    EXPECT_EQ(after.channel.noticesWaiting(), 2u);
    for (long t = 100; t <= 102; ++t)
        after.passAt(t);
    EXPECT_EQ(after.attempts,
              (std::vector<ScriptedChannel::Attempt>{{100, "Detector Control System Alarm: alarm notifier sees again", {}},
                                                     {100, "Detector Control System Alarm: all clear", {}}}));
}

TEST(MailChannel, PVsAMailCouldOnlyCountAreNamedInTheNextAlarmMailUnlessTheyLeft)
{
    using Outcome = EMailSender::Outcome;
    // A storm: the first mail names two of five, the others it counts.
    EMailSender::Delivery partly{Outcome::Delivered, {}, {}, {true, false, true, false, false}};
    ScriptedChannel mail({partly}, {});
    mail.channel.add(alarms({"det:a", "det:b", "det:c", "det:d", "det:e"}), 0);
    mail.passAt(0);
    // Every PV was told of: named or counted.
    EXPECT_EQ(mail.channel.takeDelivered().size(), 5u);
    EXPECT_EQ(mail.channel.waiting(), 0u);
    EXPECT_EQ(mail.channel.heldOver(), 3u);
    // No mail of their own: they wait for the next one.
    for (long t = 1; t <= 100; ++t)
        mail.passAt(t);
    EXPECT_EQ(mail.attempts.size(), 1u);

    // det:d has left; a new PV falls due: its mail names the others too.
    mail.channel.withdrawReminders([](const std::string& pv, std::uint64_t) { return pv != "det:d"; });
    EXPECT_EQ(mail.channel.heldOver(), 2u);
    mail.channel.add(alarms({"det:f"}), 101);
    mail.passAt(101);
    ASSERT_EQ(mail.attempts.size(), 2u);
    EXPECT_EQ(mail.attempts[1].what, "det:b det:e det:f");
    EXPECT_EQ(mail.channel.heldOver(), 0u);
    EXPECT_EQ(tagged(mail.channel.takeDelivered()),
              (std::vector<MailChannel::Tagged>{{"det:b", 0}, {"det:e", 0}, {"det:f", 0}}));
}

int main(int argc, char** argv)
{
    static TempDir dir;
    setenv("PHAROLUXCONFIG", dir.file("pharolux.ini").c_str(), 1);
    mailServer.from = "pharolux@example.org";
    mailServer.to = "operators@example.org";
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
