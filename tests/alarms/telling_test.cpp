// What the channels write down of what they told: the record's line and
// journal fields, the few kept for the status, and the records of the e-mail
// channel, the desktop channel and the flash light, with attempts of the
// test's own in place of servers.
#include "desktopchannel.h"
#include "flashlightreconciler.h"
#include "mailchannel.h"
#include "tellinghistory.h"
#include "tellingjournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <mutex>

using namespace std::chrono_literals;
using Pharolux::AlarmStatusEntry;
using Pharolux::DesktopChannel;
using Pharolux::DesktopNotification;
using Pharolux::EMailSender;
using Pharolux::FlashLightReconciler;
using Pharolux::MailChannel;
using Pharolux::Telling;
using Pharolux::TellingHistory;
using Pharolux::TellingJournal;
using Pharolux::TellingLog;

namespace {

// Keeps a copy of each telling handed to it, so a test can compare what a channel wrote down after
// the fact. The mutex covers each access to the vector, so a record may arrive from another thread
// than the one that reads.
class Records : public TellingLog
{
public:
    void record(const Telling& telling) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(telling);
    }
    // Returns a copy made under the lock, so the caller can walk through it while further records
    // arrive. Each call makes a new copy: iterators from two calls do not belong together.
    std::vector<Telling> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
    // Goes through all() rather than locking here: the mutex is not recursive, so taking it in
    // this method as well would deadlock.
    std::vector<std::string> lines()
    {
        std::vector<std::string> text;
        for (const Telling& telling : all())
            text.push_back(telling.line());
        return text;
    }

private:
    std::mutex mutex;
    std::vector<Telling> records;
};

// All entries get the same severity and status, since the tests here tell alarms apart by PV name
// alone.
std::vector<AlarmStatusEntry> alarms(const std::vector<std::string>& names)
{
    std::vector<AlarmStatusEntry> entries;
    for (const std::string& name : names)
        entries.emplace_back(name, "MAJOR", "HIHI_ALARM");
    return entries;
}

// Attempts that answer, in turn, with the outcomes the test lines up.
struct ScriptedMail
{
    std::deque<EMailSender::Delivery> outcomes;
    std::mutex mutex;

    // Takes the outcomes from the front, one for each call, whichever of the channel's functions
    // asks. Once the script has run out, each further attempt counts as delivered, so a test need
    // only line up the outcomes up to the last one that matters.
    EMailSender::Delivery next()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (outcomes.empty())
            return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}, {}};
        EMailSender::Delivery delivery = outcomes.front();
        outcomes.pop_front();
        return delivery;
    }
};

// Carries one attempt through to its record: the first pass starts what is due, the wait lets it
// finish, and the second pass, at the same second, takes in its outcome. That keeps the pauses
// exact: a failure taken in at 100 with a pause of 30 s is due again at 130. The time of the
// passes is the test's own, while the wait runs on the real clock. A failed ASSERT leaves only
// this helper; the calling test goes on.
void passUntilIdle(MailChannel& channel, long now)
{
    channel.pass(now);
    ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
    channel.pass(now);
}

} // namespace

TEST(Telling, ALineSaysChannelKindSubjectPVsRecipientsOutcomeAndAttempt)
{
    // The channel is not set here, yet the line below begins with "E-mail": that is the default of
    // a new Telling.
    Telling telling;
    telling.kind = Telling::Kind::Alarm;
    telling.outcome = Telling::Outcome::Failed;
    telling.subject = "Detector Control System Alarm";
    telling.setPvs({"det:hv", "det:lv"});
    telling.recipients = {"shift@example.org", "expert@example.org"};
    telling.attempt = 2;
    telling.detail = "trying again in 60 s";
    EXPECT_EQ(telling.line(), "Told: E-mail alarm \"Detector Control System Alarm\" of det:hv, det:lv to "
                              "shift@example.org, expert@example.org: failed (attempt 2); trying again in 60 s.");

    // Only the first names are kept, but the full number is remembered. With 250 PVs the names
    // pv:0 to pv:99 stay, pvCount is 250, and the line ends its list with the 250 - 100 = 150 that
    // are not named.
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i)
        many.push_back("pv:" + std::to_string(i));
    telling.setPvs(many);
    EXPECT_EQ(telling.pvs.size(), Telling::pvLimit);
    EXPECT_EQ(telling.pvCount, 250u);
    EXPECT_NE(telling.line().find("pv:99 and 150 more to "), std::string::npos);
}

TEST(Telling, TheJournalHasAFieldOfItsOwnForEachPVAndRecipient)
{
    Telling telling;
    telling.channel = Telling::Channel::EMail;
    telling.kind = Telling::Kind::Reminder;
    telling.outcome = Telling::Outcome::Accepted;
    telling.subject = "Detector Control System Alarm: reminder";
    telling.setPvs({"det:hv", "det:lv"});
    telling.recipients = {"shift@example.org"};
    const std::vector<std::string> fields = TellingJournal::fields(telling);
    // Compares the whole "NAME=value" string, so a field with anything added to its value does not
    // count as found. Fields that occur several times, such as PHAROLUX_PV, are found by their
    // value.
    const auto has = [&fields](const std::string& field) {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    };
    EXPECT_TRUE(has("MESSAGE=" + telling.line()));
    // Priorities are those of syslog: 6 is informational, 4 is a warning.
    EXPECT_TRUE(has("PRIORITY=6"));
    EXPECT_TRUE(has("PHAROLUX_CHANNEL=email"));
    EXPECT_TRUE(has("PHAROLUX_KIND=reminder"));
    EXPECT_TRUE(has("PHAROLUX_OUTCOME=accepted"));
    EXPECT_TRUE(has("PHAROLUX_SUBJECT=Detector Control System Alarm: reminder"));
    EXPECT_TRUE(has("PHAROLUX_ATTEMPT=1"));
    EXPECT_TRUE(has("PHAROLUX_PV_COUNT=2"));
    EXPECT_TRUE(has("PHAROLUX_PV=det:hv"));
    EXPECT_TRUE(has("PHAROLUX_PV=det:lv"));
    EXPECT_TRUE(has("PHAROLUX_RECIPIENT=shift@example.org"));

    telling.outcome = Telling::Outcome::GivenUp;
    // Reads the field by its position, so this also fixes PRIORITY as the second entry of the
    // list. Inserting a field before it in fields() breaks this check, though the lookups above
    // would still pass.
    EXPECT_EQ(TellingJournal::fields(telling)[1], "PRIORITY=4") << "what did not reach people is a warning";
}

TEST(Telling, WithoutTheJournalsStreamTheLinesGoToStandardOutput)
{
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(TellingJournal::standardOutputIsJournal());
    // systemd puts the device and inode number of the journal's stream into this variable. A
    // service can hand the variable on to a child whose output goes elsewhere, so its mere
    // presence proves nothing; the numbers have to match standard output.
    setenv("JOURNAL_STREAM", "8:12345", 1);
    EXPECT_FALSE(TellingJournal::standardOutputIsJournal()) << "another stream than standard output's";
    unsetenv("JOURNAL_STREAM");

    // Made only after the variable is gone again, so that the record goes to standard output,
    // where the capture below can see it.
    TellingJournal journal;
    EXPECT_FALSE(journal.toJournal());
    Telling telling;
    telling.channel = Telling::Channel::Desktop;
    telling.outcome = Telling::Outcome::Shown;
    telling.subject = "Detector Alarm";
    telling.setPvs({"det:hv"});
    telling.at = 0;
    testing::internal::CaptureStdout();
    journal.record(telling);
    const std::string output = testing::internal::GetCapturedStdout();
    // The search starts at the colon after the time, so the text of the time itself is not
    // checked. The telling has no recipients, and the line then has no "to" part. Kind and attempt
    // were left at their defaults, alarm and 1.
    EXPECT_NE(output.find(": Told: Desktop notification alarm \"Detector Alarm\" of det:hv: shown (attempt 1).\n"),
              std::string::npos)
        << output;
}

TEST(Telling, TheHistoryKeepsTheLastRecordsAndTheLastOfEachChannelAndPassesThemOn)
{
    Records behind;
    TellingHistory history(&behind);
    int calls = 0;
    history.setOnRecord([&calls] { ++calls; });
    EXPECT_FALSE(history.last(Telling::Channel::Desktop));
    // Writes five records more than the history holds, numbered by their attempt. Numbers 1 to 5
    // therefore drop out and 6 is the oldest left. Number 3, the only desktop record, is among
    // those dropped, which shows that the last record of a channel is kept apart from the recent
    // ones.
    for (unsigned int i = 1; i <= TellingHistory::kept + 5; ++i) {
        Telling telling;
        telling.attempt = i;
        telling.channel = i == 3 ? Telling::Channel::Desktop : Telling::Channel::EMail;
        history.record(telling);
    }
    const std::vector<Telling> recent = history.recent();
    ASSERT_EQ(recent.size(), TellingHistory::kept);
    EXPECT_EQ(recent.front().attempt, 6u);
    EXPECT_EQ(recent.back().attempt, TellingHistory::kept + 5);
    ASSERT_TRUE(history.last(Telling::Channel::Desktop));
    EXPECT_EQ(history.last(Telling::Channel::Desktop)->attempt, 3u);
    EXPECT_FALSE(history.last(Telling::Channel::FlashLight));
    // The count, the callback and the log behind see every record, including those the history
    // itself has dropped since.
    EXPECT_EQ(history.count(), TellingHistory::kept + 5);
    EXPECT_EQ(calls, static_cast<int>(TellingHistory::kept + 5));
    EXPECT_EQ(behind.all().size(), TellingHistory::kept + 5);
}

TEST(TellingMail, EachOutcomeOfAnAlarmMailIsWrittenDownWithItsAttempt)
{
    ScriptedMail script;
    // The first two outcomes belong to the first mail, which fails at 100 and goes out at 130
    // after a pause of 30 s. The third is for the mail added at 140, whose attempts are counted
    // from 1 again.
    script.outcomes = {EMailSender::Delivery{EMailSender::Outcome::Transient, {}, {}, {}},
                       EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}, {}},
                       EMailSender::Delivery{EMailSender::Outcome::Permanent, {}, {}, {}}};
    const auto list = [&script](std::vector<AlarmStatusEntry>) { return script.next(); };
    MailChannel channel(list, [&script](const EMailSender::Notice&) { return script.next(); }, list);
    Records records;
    // The recipients in the expected lines come from this list; the scripted deliveries name none.
    channel.setLog(&records, {"shift@example.org", "expert@example.org"});

    channel.add(alarms({"det:hv", "det:lv"}), 100);
    passUntilIdle(channel, 100);
    passUntilIdle(channel, 130);
    channel.add(alarms({"det:rf"}), 140);
    passUntilIdle(channel, 140);
    EXPECT_EQ(records.lines(),
              (std::vector<std::string>{
                  "Told: E-mail alarm \"Detector Control System Alarm\" of det:hv, det:lv to shift@example.org, "
                  "expert@example.org: failed (attempt 1); trying again in 30 s.",
                  "Told: E-mail alarm \"Detector Control System Alarm\" of det:hv, det:lv to shift@example.org, "
                  "expert@example.org: accepted (attempt 2).",
                  "Told: E-mail alarm \"Detector Control System Alarm\" of det:rf to shift@example.org, "
                  "expert@example.org: refused (attempt 1); not tried again."}));
    // The line does not contain the time of the record, so that it was set at all is checked
    // apart.
    EXPECT_NE(records.all().back().at, 0);
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

TEST(TellingMail, NoticesAreAnnouncementsOrAllClearsAndARecipientRefusedForNowIsNamed)
{
    ScriptedMail script;
    // Delivered, but with one recipient refused for now. The mail carried in the delivery is what
    // is still owed, addressed to that recipient alone, and the channel sends it later as a mail
    // of its own: due at 101 + 30 = 131, with its attempts counted from 1. The script is empty by
    // then, so that attempt is delivered by default.
    EMailSender::Delivery partly{EMailSender::Outcome::Delivered, {"expert@example.org"}, {}, {}};
    partly.mail = {"Detector Control System Alarm: all clear", "text", {"expert@example.org"}};
    script.outcomes = {EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}, {}}, partly};
    const auto list = [&script](std::vector<AlarmStatusEntry>) { return script.next(); };
    MailChannel channel(list, [&script](const EMailSender::Notice&) { return script.next(); }, list);
    Records records;
    channel.setLog(&records, {"shift@example.org", "expert@example.org"});

    channel.addNotice("blindness", {"Detector Control System Alarm: alarm notifier is blind", "text"}, 100);
    passUntilIdle(channel, 100);
    channel.addNotice(std::string(), {"Detector Control System Alarm: all clear", "text"}, 101,
                      MailChannel::NoticeOrder::InTurn);
    passUntilIdle(channel, 101);
    // The mail owed to the one refused for now, after its pause.
    passUntilIdle(channel, 131);
    EXPECT_EQ(records.lines(),
              (std::vector<std::string>{
                  "Told: E-mail announcement \"Detector Control System Alarm: alarm notifier is blind\" to "
                  "shift@example.org, expert@example.org: accepted (attempt 1).",
                  "Told: E-mail all-clear \"Detector Control System Alarm: all clear\" to shift@example.org: "
                  "accepted-in-part (attempt 1); refused for now for expert@example.org.",
                  "Told: E-mail all-clear \"Detector Control System Alarm: all clear\" to expert@example.org: "
                  "accepted (attempt 1)."}));
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

TEST(TellingMail, AMailGivenUpAfterADayIsWrittenDown)
{
    const auto failing = [](std::vector<AlarmStatusEntry>) {
        return EMailSender::Delivery{EMailSender::Outcome::Transient, {}, {}, {}};
    };
    MailChannel channel(failing, [](const EMailSender::Notice&) {
        return EMailSender::Delivery{EMailSender::Outcome::Transient, {}, {}, {}};
    }, failing);
    Records records;
    channel.setLog(&records, {"shift@example.org"});
    testing::internal::CaptureStderr();
    channel.add(alarms({"det:hv"}), 0);
    // Runs through more than a day of the test's time in steps of 10 s. The longest pause is added
    // to the limit because the attempt that finds the mail too old may come as much as one pause
    // after it.
    for (long now = 0; now <= MailChannel::giveUpAfter + MailChannel::longestPause; now += 10) {
        // Passes before the next attempt is due are skipped, which spares a wait for each of the
        // thousands of steps. LONG_MIN stands for no attempt being planned.
        if (channel.nextAttemptAt() != LONG_MIN && now < channel.nextAttemptAt())
            continue;
        passUntilIdle(channel, now);
    }
    testing::internal::GetCapturedStderr();
    const std::vector<Telling> all = records.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().outcome, Telling::Outcome::GivenUp);
    EXPECT_EQ(all.back().detail, "24 h without delivery");
    EXPECT_EQ(all.back().pvs, std::vector<std::string>{"det:hv"});
    // Each failed attempt leaves one record, and giving up adds one more with the number of the
    // last attempt. After n attempts there are n + 1 records, and the last one says n.
    EXPECT_EQ(all.back().attempt, static_cast<unsigned int>(all.size() - 1));
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

TEST(TellingDesktop, TheFirstFailureOfAStreakAndTheShowThatEndsItAreWrittenDown)
{
    std::atomic<int> shows{0};
    DesktopChannel channel([&shows](const std::vector<AlarmStatusEntry>&, std::string* failure) {
        // Fails for shows 1 and 2 and succeeds from the third on. The counter is atomic because
        // the channel may call this on a thread of its own.
        if (++shows < 3) {
            *failure = "no notification server";
            return false;
        }
        return true;
    });
    Records records;
    channel.setLog(&records);
    // Each round has to finish before the next may start: start, wait for the show to end, then
    // take its outcome. Round 1 is recorded as the first failure, round 2 fails in silence, and
    // round 3 is recorded as shown with attempt 3, so the silent one is still counted.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(channel.start(alarms({"det:hv"})));
        ASSERT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
        testing::internal::CaptureStderr();
        channel.takeOutcome();
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(records.lines(),
              (std::vector<std::string>{"Told: Desktop notification alarm \"Detector Alarm\" of det:hv: not-shown "
                                        "(attempt 1); no notification server; trying again while it matters.",
                                        "Told: Desktop notification alarm \"Detector Alarm\" of det:hv: shown "
                                        "(attempt 3)."}));
    channel.stop(std::chrono::steady_clock::now() + 10s);
}

// The flash light under test, on a relay of the test's own.
class TellingFlashLight : public ::testing::Test
{
protected:
    // The 5 is how many seconds an episode must have lasted before the light comes on: one since
    // 113 switches it on at 118. The comma expression notes the command first and then returns
    // whether the relay answers, so commands also holds those that were not taken.
    TellingFlashLight()
        : light(5, [this](bool on, bool) { return commands.push_back(on), relayAnswers; }, [] { return false; })
    {
        light.setLog(&records);
    }

    std::vector<bool> commands;
    // Read anew at each command, so a test can silence the relay after the light has been built.
    bool relayAnswers = true;
    Records records;
    // Declared last and so destroyed first: its relay function and its log refer to the members
    // above.
    FlashLightReconciler light;
};

TEST_F(TellingFlashLight, ATestSwitchesTheLightOnForAWhileAndOffAgain)
{
    testing::internal::CaptureStdout();
    // LONG_MIN goes with false as the start of an episode when there is none. The first step sends
    // an off command although nothing was on.
    light.step(100, false, LONG_MIN);
    EXPECT_EQ(commands, std::vector<bool>{false});
    EXPECT_TRUE(records.all().empty()) << "a light off at the start tells nobody anything";

    std::vector<std::string> outcomes;
    light.test(3, [&outcomes](bool answered, const std::string& detail) {
        outcomes.push_back(std::string(answered ? "answered: " : "silent: ") + detail);
    });
    light.test(3, [&outcomes](bool answered, const std::string& detail) {
        outcomes.push_back(std::string(answered ? "answered: " : "silent: ") + detail);
    });
    // Only the second request has been answered so far, and at once. The first waits for the next
    // step, which sends its command and knows whether the relay took it.
    EXPECT_EQ(outcomes, std::vector<std::string>{"silent: a test of the flash light is under way already"});
    light.step(101, false, LONG_MIN);
    EXPECT_EQ(outcomes.back(), "answered: the relay took the command to switch on");
    EXPECT_TRUE(light.testing());
    EXPECT_FALSE(light.isOn()) << "no alarm wants it";
    // The test of 3 s began with the command at 101, so it holds the light through 102 and 103
    // without repeating the command, and the step at 104 switches off.
    light.step(102, false, LONG_MIN);
    light.step(103, false, LONG_MIN);
    EXPECT_EQ(commands, (std::vector<bool>{false, true}));
    light.step(104, false, LONG_MIN);
    EXPECT_FALSE(light.testing());
    EXPECT_EQ(commands, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(light.state(), FlashLightReconciler::RelayState::Off);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Flash light on for a test!\nFlash light off after the test.\n");
    // Only the test itself is recorded; switching off after it prints a line but leaves no record.
    ASSERT_EQ(records.all().size(), 1u);
    EXPECT_EQ(records.all()[0].kind, Telling::Kind::Test);
    EXPECT_EQ(records.all()[0].outcome, Telling::Outcome::Switched);
}

TEST_F(TellingFlashLight, ATestNeverSwitchesOffALightThatAlarmsHoldOn)
{
    testing::internal::CaptureStdout();
    // An episode since 100: the light is on from 105.
    light.step(105, true, 100);
    EXPECT_EQ(commands, std::vector<bool>{true});
    bool answered = false;
    light.test(2, [&answered](bool taken, const std::string&) { answered = taken; });
    light.step(106, true, 100);
    EXPECT_TRUE(answered);
    EXPECT_EQ(commands, (std::vector<bool>{true, true})) << "told again to see that the relay answers";
    // The test began at 106 and is over at 108. The steps go on to 111 to show that its end sends
    // no off command while the alarm still holds the light.
    for (long now = 107; now < 112; ++now)
        light.step(now, true, 100);
    EXPECT_FALSE(light.testing());
    EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](bool on) { return on; }));
    EXPECT_EQ(light.state(), FlashLightReconciler::RelayState::On);

    // An alarm that comes while a test holds the light on is written down
    // when it wants the light, and the light off once it is gone.
    light.step(112, false, LONG_MIN);
    EXPECT_EQ(commands.back(), false);
    light.test(10, [](bool, const std::string&) {});
    light.step(113, false, LONG_MIN);
    // The test started at 113 runs until 123, so the light is already on when the alarm has lasted
    // its 5 s at 118. That moment is recorded nonetheless. At 130 both the test and the alarm are
    // over, and the light goes off with a single record.
    light.step(118, true, 113);
    light.step(130, false, LONG_MIN);
    testing::internal::GetCapturedStdout();
    std::vector<std::string> subjects;
    for (const Telling& telling : records.all())
        subjects.push_back(telling.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"Flash light on", "Flash light test", "Flash light off",
                                                  "Flash light test", "Flash light on", "Flash light off"}));
}

TEST_F(TellingFlashLight, ARelayThatDoesNotAnswerFailsTheTest)
{
    relayAnswers = false;
    std::string outcome;
    // Asked for before the very first step, so the step at 100 has to start the test right away.
    light.test(3, [&outcome](bool answered, const std::string& detail) {
        outcome = std::string(answered ? "answered: " : "silent: ") + detail;
    });
    testing::internal::CaptureStdout();
    light.step(100, false, LONG_MIN);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, "silent: the relay did not take the command to switch on");
    ASSERT_EQ(records.all().size(), 1u);
    EXPECT_EQ(records.all()[0].outcome, Telling::Outcome::NotSwitched);
}
