// The alarm policy in-process: the watcher's pass over the status map with
// fake channels, a fake link and a fake clock, and the flash-light relay's
// convergence with a fake switch. What the channels do with a server is
// shown against real servers elsewhere (mailchannel, reminders, blindness,
// daemon tests); here only what the policy hands them, and when.

#include "alarmclip.h"
#include "flashlightreconciler.h"
#include "policyrig.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Pharolux::AlarmSettings;
using Pharolux::FlashLightReconciler;
using PharoluxTest::PolicyRig;
using Lines = std::vector<std::string>;

namespace {

AlarmSettings delays(unsigned int desktopDelay, unsigned int emailDelay, unsigned int reminderInterval = 0,
                     bool allClear = false)
{
    AlarmSettings settings;
    settings.desktopDelay = desktopDelay;
    settings.emailDelay = emailDelay;
    settings.reminderInterval = reminderInterval;
    settings.allClearEMail = allClear;
    settings.topic = "ALARM";
    return settings;
}

struct Report
{
    long time;
    std::string pv;
    std::string severity;
    // What the wall clock said at that moment (the entry's trigger time), when
    // it differs from the rig's.
    long wallTime = LONG_MIN;
};

// Each second: the reports of that second arrive, then the watcher passes.
void run(PolicyRig& rig, long until, const std::vector<Report>& reports)
{
    for (; rig.clock <= until;) {
        for (const Report& report : reports)
            if (report.time == rig.clock)
                rig.report(report.pv, report.severity, report.wallTime == LONG_MIN ? rig.wallNow() : report.wallTime);
        rig.passUntil(rig.clock);
    }
}

const std::string allClearSubject = "Detector Control System Alarm: all clear";
const std::string blindSubject = "Detector Control System Alarm: alarm notifier is blind";
const std::string seeingSubject = "Detector Control System Alarm: alarm notifier sees again";

} // namespace

TEST(AlarmPolicy, BatchesFollowTheDelays)
{
    struct Case
    {
        const char* what;
        bool desktopMode;
        unsigned int desktopDelay;
        unsigned int emailDelay;
        std::vector<Report> reports;
        long until;
        Lines shown;
        Lines mailed;
    };
    const std::vector<Report> abc = {{1000, "A", "MAJOR"}, {1005, "B", "MINOR"}, {1020, "C", "MAJOR"}};
    const Case cases[] = {
        {"desktop waits for each entry's own delay", false, 10, 0, abc, 1040,
         {"1010 alarm A", "1015 alarm B", "1030 alarm C"}, {}},
        {"e-mail waits for the episode's delay, then takes all that are new", false, 0, 10, abc, 1040, {},
         {"1010 alarm A B", "1020 alarm C"}},
        {"desktop mode sends no e-mail", true, 10, 10, abc, 1040, {"1010 alarm A", "1015 alarm B", "1030 alarm C"}, {}},
        {"an alarm acknowledged before its delays is never reported", false, 10, 10,
         {{1000, "A", "MAJOR"}, {1009, "A", "MAJOR_ACK"}}, 1030, {}, {}},
        {"several due in one pass make one batch in byte order", false, 3, 3,
         {{1000, "b", "MAJOR"}, {1000, "_x", "MAJOR"}, {1000, "B", "MAJOR"}, {1000, "a", "MINOR"}}, 1010,
         {"1003 alarm B _x a b"}, {"1003 alarm B _x a b"}},
        {"a severity update sends nothing again", false, 2, 2,
         {{1000, "A", "MINOR"}, {1004, "A", "MAJOR"}, {1006, "A", "INVALID"}}, 1010, {"1002 alarm A"},
         {"1002 alarm A"}},
        {"delay 0 means never", false, 0, 0, abc, 1040, {}, {}},
        {"a new episode counts from its own start", false, 0, 5,
         {{1000, "A", "MAJOR"}, {1001, "A", "MAJOR_ACK"}, {1010, "A", "MAJOR"}}, 1020, {}, {"1015 alarm A"}},
        {"an entry that comes back is a new entry", false, 2, 0,
         {{1000, "A", "MAJOR"}, {1003, "A", "MAJOR_ACK"}, {1003, "B", "MAJOR"}, {1004, "A", "MAJOR"}}, 1010,
         {"1002 alarm A", "1005 alarm B", "1006 alarm A"}, {}},
    };
    for (const Case& c : cases) {
        PolicyRig rig(delays(c.desktopDelay, c.emailDelay), c.desktopMode);
        run(rig, c.until, c.reports);
        EXPECT_EQ(rig.desktop.shown, c.shown) << c.what;
        EXPECT_EQ(rig.mail.sent, c.mailed) << c.what;
    }
}

TEST(AlarmPolicy, DelaysCountOnTheMonotonicClockWhateverTheWallClockSays)
{
    // The wall clock stepped a day ahead before A came and back to 1970 before
    // B came: the trigger times say so, the delays do not care.
    const long dayAhead = PolicyRig::wallOffset + 86400;
    PolicyRig rig(delays(10, 10));
    run(rig, 1030, {{1000, "A", "MAJOR", dayAhead}, {1005, "B", "MINOR", 0}, {1020, "C", "MAJOR", 1}});
    EXPECT_EQ(rig.desktop.shown, (Lines{"1010 alarm A", "1015 alarm B", "1030 alarm C"}));
    EXPECT_EQ(rig.mail.sent, (Lines{"1010 alarm A B", "1020 alarm C"}));
    // The episode is still known by the wall-clock time of its first alarm.
    EXPECT_EQ(rig.map.firstAlarmTime(), dayAhead);
}

TEST(AlarmPolicy, TheEpisodeEndsAtTheFirstPassOverAnEmptyMapAndKeepsItsFirstTrigger)
{
    PolicyRig rig(delays(0, 0));
    rig.report("A", "MAJOR");
    EXPECT_EQ(rig.map.firstAlarmTime(), PolicyRig::wallOffset + 1000);
    EXPECT_EQ(rig.map.episodeStart(), 1000);
    rig.passUntil(1001);
    rig.report("B", "MAJOR");
    EXPECT_EQ(rig.map.firstAlarmTime(), PolicyRig::wallOffset + 1000) << "the episode's first alarm";
    rig.report("A", "MAJOR_ACK");
    rig.report("B", "OK");
    EXPECT_EQ(rig.map.episodeStart(), 1000) << "until the watcher finds the map empty";
    rig.passUntil(1002);
    EXPECT_EQ(rig.map.firstAlarmTime(), LONG_MIN);
    EXPECT_EQ(rig.map.episodeStart(), LONG_MIN);
}

TEST(AlarmPolicy, ADesktopShowThatFailedIsDueAgainAtOnceForThePVsStillStanding)
{
    PolicyRig rig(delays(5, 0));
    rig.desktop.failing = 1;
    // B cleared while the show runs.
    run(rig, 1020, {{1000, "A", "MAJOR"}, {1000, "B", "MAJOR"}, {1006, "B", "OK"}});
    EXPECT_EQ(rig.desktop.shown, (Lines{"1005 alarm A B (failed)", "1006 alarm A"}));
}

TEST(AlarmPolicy, AfterADesktopStormTheNextShowWaitsForTheCalm)
{
    PolicyRig rig(delays(1, 0));
    std::vector<Report> storm;
    std::string names;
    for (int i = 0; i < 40; ++i) {
        const std::string pv = "pv:" + std::to_string(100 + i);
        storm.push_back({1000, pv, "MAJOR"});
        names += (names.empty() ? "" : " ") + pv;
    }
    storm.push_back({1003, "pv:late", "MAJOR"});
    run(rig, 1020, storm);
    // More than a notification names: what falls due after it waits 10 s.
    EXPECT_EQ(rig.desktop.shown, (Lines{"1001 alarm " + names, "1011 alarm pv:late"}));
}

namespace {

// The alarm clip of desktop mode, noting what it was told and when: "1005
// start", "1009 stop". The watcher starts it on every pass while it is due
// (the clip takes repeats): a start after a start is not noted again, nor a
// call the same second made already.
class ClipRecord : public Pharolux::AlarmClip
{
public:
    explicit ClipRecord(const long& clock) : clock(clock) { Pharolux::AlarmClip::install(this); }
    ~ClipRecord() override { Pharolux::AlarmClip::install(nullptr); }
    void start_internal() override { note("start"); }
    void stop_internal() override { note("stop"); }
    Lines calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string line = std::to_string(clock) + " " + what;
        const bool again = !seen.empty()
            && (seen.back() == line || (what == "start" && seen.back().substr(seen.back().find(' ')) == " start"));
        if (!again)
            seen.push_back(line);
    }

    const long& clock;
    std::mutex mutex;
    Lines seen;
};

} // namespace

TEST(AlarmPolicy, SilenceStopsTheClipForTheEpisodeUnderWayAndTheNextEpisodeSoundsAgain)
{
    PolicyRig rig(delays(5, 0), true, true);
    ClipRecord clip(rig.clock);
    run(rig, 1007, {{1000, "A", "MAJOR"}, {1002, "B", "MINOR"}});
    EXPECT_TRUE(rig.scheduler.alarmDue());
    EXPECT_FALSE(rig.scheduler.clipSilenced());

    // Silenced at 1008: it stops at once and again at the pass that takes it
    // in; neither B's own delay nor a new alarm of the episode starts it again.
    rig.scheduler.silenceClip();
    run(rig, 1020, {{1012, "C", "MAJOR"}});
    EXPECT_TRUE(rig.scheduler.clipSilenced());
    EXPECT_TRUE(rig.scheduler.alarmDue()) << "silence acknowledges nothing";
    EXPECT_EQ(rig.map.size(), 3u);
    EXPECT_EQ(rig.desktop.shown, (Lines{"1005 alarm A", "1007 alarm B", "1017 alarm C"}))
        << "the notifications are not silenced";

    // The episode ends; the next one sounds again after its own delay.
    run(rig, 1040, {{1021, "A", "OK"}, {1021, "B", "MAJOR_ACK"}, {1021, "C", "OK"}, {1030, "D", "MAJOR"}});
    EXPECT_FALSE(rig.scheduler.clipSilenced());
    EXPECT_EQ(clip.calls(), (Lines{"1005 start", "1008 stop", "1021 stop", "1035 start"}));
}

TEST(AlarmPolicy, SilenceAskedWhileNoEpisodeRunsSilencesNothing)
{
    PolicyRig rig(delays(0, 0), true, true);
    ClipRecord clip(rig.clock);
    run(rig, 1003, {{1000, "A", "MAJOR"}, {1001, "A", "OK"}});
    // Between two episodes: nothing to silence, and the next one sounds.
    rig.scheduler.silenceClip();
    run(rig, 1006, {{1005, "B", "MAJOR"}});
    EXPECT_FALSE(rig.scheduler.clipSilenced());
    EXPECT_EQ(clip.calls(), (Lines{"1000 start", "1001 stop", "1004 stop", "1005 start"}));
}

TEST(AlarmPolicy, SilenceFromAnotherThreadWhilePassesRunHoldsForTheEpisode)
{
    PolicyRig rig(delays(0, 0), true, true);
    ClipRecord clip(rig.clock);
    rig.report("A", "MAJOR");
    rig.passUntil(rig.clock);
    std::atomic<bool> passing{true};
    std::atomic<int> asked{0};
    std::thread person([&] {
        do {
            rig.scheduler.silenceClip();
            ++asked;
        } while (passing.load());
    });
    while (asked.load() == 0)
        std::this_thread::yield();
    for (int pass = 0; pass < 200; ++pass)
        rig.watcher.pass();
    passing.store(false);
    person.join();
    rig.watcher.pass();
    EXPECT_TRUE(rig.scheduler.clipSilenced());
    const Lines calls = clip.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::to_string(rig.clock) + " stop");
}

TEST(AlarmPolicy, WhileAnotherShowsTheDesktopNothingIsShownOrRemindedHereAndTheClipStillSounds)
{
    PolicyRig rig(delays(5, 0, 20), true, true);
    ClipRecord clip(rig.clock);
    rig.scheduler.setDesktopShownElsewhere(true);
    run(rig, 1040, {{1000, "A", "MAJOR"}});
    EXPECT_TRUE(rig.desktop.shown.empty());
    EXPECT_EQ(clip.calls(), (Lines{"1005 start"}));
    {
        Pharolux::StatusMap::Lock lock = rig.map.lock();
        rig.map.walkLettingIntakeIn(lock, [](const std::pair<const std::string, Pharolux::StatusMap::Standing>& a) {
            EXPECT_TRUE(a.second.entry.getDesktopNotificationSent()) << a.first;
            EXPECT_EQ(a.second.arrival.desktopToldAt, LONG_MIN) << "not told from here";
            return true;
        });
    }
    // The other program went away, perhaps killed before it showed A: A is
    // shown here at the next pass, and what falls due from now on as usual.
    rig.scheduler.setDesktopShownElsewhere(false);
    run(rig, 1050, {{1041, "B", "MAJOR"}});
    EXPECT_EQ(rig.desktop.shown, (Lines{"1041 alarm A", "1046 alarm B"}));
    // Once only: A stays told.
    run(rig, 1060, {});
    EXPECT_EQ(rig.desktop.shown, (Lines{"1041 alarm A", "1046 alarm B"}));
}

TEST(AlarmPolicy, EachChannelRemindsOnceAnIntervalOfWhatItToldUntilAcknowledged)
{
    PolicyRig rig(delays(10, 10, 100));
    // A mail is taken in the pass that sends it; a desktop show's outcome in
    // the pass after the one that started it.
    run(rig, 1120, {{1000, "A", "MAJOR"}, {1105, "C", "MINOR"}});
    EXPECT_EQ(rig.mail.sent, (Lines{"1010 alarm A", "1105 alarm C", "1110 reminder A C"}));
    EXPECT_EQ(rig.desktop.shown, (Lines{"1010 alarm A", "1111 reminder A", "1115 alarm C"}));

    // A acknowledged: the reminders go on for C alone, an interval after
    // each channel last told of it.
    run(rig, 1300, {{1130, "A", "MAJOR_ACK"}, {1250, "C", "OK"}});
    EXPECT_EQ(rig.mail.sent, (Lines{"1010 alarm A", "1105 alarm C", "1110 reminder A C", "1210 reminder C"}));
    EXPECT_EQ(rig.desktop.shown, (Lines{"1010 alarm A", "1111 reminder A", "1115 alarm C", "1216 reminder C"}));
}

TEST(AlarmPolicy, APVCountsAsToldOnlyOnceAServerTookItsMailAndRemindersCountFromThen)
{
    PolicyRig rig(delays(0, 10, 100));
    rig.mail.accepting = false;
    // Handed to the channel at 1010 and 1030; C leaves while its mail waits.
    run(rig, 1049, {{1000, "A", "MAJOR"}, {1000, "C", "MAJOR"}, {1030, "B", "MAJOR"}, {1040, "C", "OK"}});
    EXPECT_EQ(rig.mail.sent, Lines{});
    EXPECT_TRUE(rig.map.copy().at("A").getEmailNotificationSent()) << "in the channel's hands";
    rig.mail.accepting = true;
    run(rig, 1200, {});
    // The mail still lists C, which had gone when it went out: no reminder of it.
    EXPECT_EQ(rig.mail.sent, (Lines{"1050 alarm A B C", "1150 reminder A B"}));
}

TEST(AlarmPolicy, AReminderThatWaitsForTheServerLosesThePVsAcknowledgedOrRaisedAnewMeanwhile)
{
    PolicyRig rig(delays(0, 10, 100));
    for (const char* pv : {"A", "B", "C", "D"})
        rig.report(pv, "MAJOR");
    rig.passUntil(1010);
    rig.mail.accepting = false;
    rig.passUntil(1115);
    // While the reminder waits: B acknowledged, C cleared and raised again (a
    // new alarm, not told of yet); D stays as it was.
    rig.report("B", "MAJOR_ACK");
    rig.report("C", "OK");
    rig.report("C", "MAJOR");
    rig.passUntil(1119);
    rig.mail.accepting = true;
    rig.passUntil(1130);
    EXPECT_EQ(rig.mail.sent, (Lines{"1010 alarm A B C D", "1120 alarm C", "1120 reminder A D"}));
    // The reminder began to wait before the new alarm's mail: the real channel
    // sends it first (shown against a real server in the mail channel's tests).
    EXPECT_EQ(rig.mail.handed, (Lines{"1010 alarm A B C D", "1110 reminder A B C D", "1116 alarm C"}));
}

TEST(AlarmPolicy, AnAllClearOnlyForEpisodesThatMailedListingWhatTheyMailed)
{
    {
        PolicyRig rig(delays(0, 30, 0, true));
        // Acknowledged before the e-mail delay: the episode never mailed.
        run(rig, 1020, {{1000, "A", "MAJOR"}, {1010, "A", "MAJOR_ACK"}});
        // Mailed, then acknowledged: one all-clear, after the alarm mail.
        run(rig, 1100, {{1021, "B", "MAJOR"}, {1040, "C", "MAJOR"}, {1060, "B", "MAJOR_ACK"}, {1070, "C", "OK"}});
        EXPECT_EQ(rig.mail.sent, (Lines{"1051 alarm B C", "1070 notice " + allClearSubject}));
        EXPECT_NE(rig.mail.textOf(allClearSubject).find("The PV(s) notified by e-mail in it:\n\nB\nC\n"),
                  std::string::npos)
            << rig.mail.textOf(allClearSubject);
    }
    {
        // A PV still waiting for its server at the end counts as mailed: its
        // mail goes out before the all-clear.
        PolicyRig rig(delays(0, 5, 0, true));
        run(rig, 1004, {{1000, "A", "MAJOR"}});
        rig.mail.accepting = false;
        run(rig, 1010, {{1008, "A", "OK"}});
        rig.mail.accepting = true;
        rig.passUntil(1011);
        EXPECT_EQ(rig.mail.sent, (Lines{"1011 alarm A", "1011 notice " + allClearSubject}));
    }
    {
        // The setting off: nothing but the alarm mail.
        PolicyRig rig(delays(0, 5, 0, false));
        run(rig, 1020, {{1000, "A", "MAJOR"}, {1010, "A", "OK"}});
        EXPECT_EQ(rig.mail.sent, (Lines{"1005 alarm A"}));
    }
}

TEST(AlarmPolicy, BlindnessIsAnnouncedOnceThroughEachChannelInUseAndItsEndOnce)
{
    AlarmSettings settings = delays(5, 5);
    settings.blindnessTimeout = 60;
    PolicyRig rig(settings);
    rig.watcher.watchLink(&rig);
    rig.linkDownSince = rig.wallNow();
    testing::internal::CaptureStderr();
    rig.passUntil(1100);
    const std::string blind = testing::internal::GetCapturedStderr();
    EXPECT_NE(blind.find("The daemon is blind: its link to the message broker has been down since "),
              std::string::npos)
        << blind;
    EXPECT_EQ(rig.mail.sent, (Lines{"1060 notice " + blindSubject}));
    EXPECT_EQ(rig.desktop.shown, (Lines{"1060 notice Alarm notifier is blind"}));

    // Back, and a message comes over it: seeing again, once.
    rig.linkDownSince = 0;
    rig.passUntil(1110);
    testing::internal::CaptureStderr();
    rig.report("A", "OK");
    // Within the timeout of that message: a silent topic would be blind again.
    rig.passUntil(1169);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The daemon sees the alarms again"), std::string::npos);
    EXPECT_EQ(rig.mail.sent, (Lines{"1060 notice " + blindSubject, "1111 notice " + seeingSubject}));
    EXPECT_EQ(rig.desktop.shown,
              (Lines{"1060 notice Alarm notifier is blind", "1111 notice Alarm notifier sees again"}));

    // Over a link that is up, a topic silent for the timeout is blindness too.
    testing::internal::CaptureStderr();
    rig.passUntil(1200);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nothing has arrived on the alarm topic \"ALARM\" since"),
              std::string::npos);
    EXPECT_EQ(rig.mail.sent.back(), "1171 notice " + blindSubject);
    EXPECT_EQ(rig.mail.sent.size(), 3u);
}

TEST(AlarmPolicy, NoBlindnessIsAnnouncedWithoutTheSettingOrThroughAChannelThatIsOff)
{
    {
        PolicyRig rig(delays(5, 5));
        rig.watcher.watchLink(&rig);
        rig.linkDownSince = rig.wallNow();
        rig.passUntil(1200);
        EXPECT_EQ(rig.mail.sent, Lines{});
        EXPECT_EQ(rig.desktop.shown, Lines{});
    }
    {
        // A topic that stays quiet for a day says nothing either.
        PolicyRig rig(delays(5, 5));
        rig.watcher.watchLink(&rig);
        rig.passUntil(1000);
        rig.clock = 1000 + 86400;
        rig.passUntil(rig.clock);
        EXPECT_EQ(rig.mail.sent, Lines{});
        EXPECT_EQ(rig.desktop.shown, Lines{});
    }
    {
        AlarmSettings settings = delays(5, 0);
        settings.blindnessTimeout = 10;
        PolicyRig rig(settings);
        rig.watcher.watchLink(&rig);
        testing::internal::CaptureStderr();
        rig.passUntil(1020);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.mail.sent, Lines{});
        EXPECT_EQ(rig.desktop.shown, (Lines{"1010 notice Alarm notifier is blind"}));
    }
}

// The monotonic clock starts anew with the process: a restored alarm keeps
// the age it had, and so does the time since each channel told of it.
TEST(AlarmPolicy, ARestoredAlarmKeepsItsAgeAndWhenEachChannelToldOfIt)
{
    PharoluxTest::TempDir dir;
    const std::string stateFile = dir.file("state/pharolux-test.state");
    {
        PolicyRig rig(delays(100, 10, 50));
        rig.keeper.use(stateFile, true, rig.clock, rig.wallNow());
        rig.report("A", "MAJOR");
        rig.passUntil(1029); // mailed at 1010
        rig.watcher.lastSave(true);
        EXPECT_EQ(rig.mail.sent, Lines{"1010 alarm A"});
    }
    // Started again on a clock that has nothing to do with the old one.
    PolicyRig rig(delays(100, 10, 50));
    rig.clock = 5000;
    testing::internal::CaptureStdout();
    rig.keeper.use(stateFile, true, rig.clock, rig.wallNow());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("restored: 1 standing alarm(s)."), std::string::npos);
    EXPECT_EQ(rig.map.count(), 1u);
    // Mailed 20 s before the stop: reminded 30 s after the restart. Standing
    // 30 s at the stop: shown 70 s after the restart. Not mailed again, and
    // reminded once an interval from then on.
    rig.passUntil(5100);
    EXPECT_EQ(rig.mail.sent, (Lines{"5030 reminder A", "5080 reminder A"}));
    EXPECT_EQ(rig.desktop.shown, Lines{"5070 alarm A"});
}

// The saved state counts a PV as mailed only once a server has accepted a mail
// that lists it: one still waiting at the stop is mailed after the restart.
TEST(AlarmPolicy, APVWhoseMailNoServerAcceptedBeforeTheStopIsMailedAfterTheRestart)
{
    PharoluxTest::TempDir dir;
    const std::string stateFile = dir.file("state/pharolux-test.state");
    {
        PolicyRig rig(delays(0, 10));
        rig.keeper.use(stateFile, true, rig.clock, rig.wallNow());
        rig.report("B", "MAJOR");
        rig.passUntil(1011); // mailed at 1010
        rig.mail.accepting = false;
        rig.report("A", "MAJOR");
        rig.passUntil(1020); // handed to the channel at 1012, refused since
        rig.watcher.lastSave(true);
        EXPECT_EQ(rig.mail.sent, Lines{"1010 alarm B"});
    }
    PolicyRig rig(delays(0, 10));
    rig.clock = 5000;
    testing::internal::CaptureStdout();
    rig.keeper.use(stateFile, true, rig.clock, rig.wallNow());
    testing::internal::GetCapturedStdout();
    rig.passUntil(5020);
    ASSERT_EQ(rig.mail.sent.size(), 1u);
    EXPECT_EQ(rig.mail.sent[0].substr(4), " alarm A");
}

namespace {

// A relay on a fake line: notes each command and whether its failure was to
// be reported.
struct FakeRelay
{
    bool works = true;
    bool replaced = false;
    Lines commands;

    FlashLightReconciler reconciler(unsigned int delay)
    {
        return FlashLightReconciler(
            delay,
            [this](bool on, bool report) {
                commands.push_back(std::string(on ? "on" : "off") + (works ? "" : report ? " failed, told" : " failed"));
                return works;
            },
            [this] { return replaced; });
    }
};

} // namespace

TEST(AlarmPolicy, TheRelayConvergesOnTheWantedStateAndHearsItAgainWhenItMayHaveForgotten)
{
    using State = FlashLightReconciler::RelayState;
    FakeRelay relay;
    FlashLightReconciler light = relay.reconciler(5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(light.state(), State::Unknown);
    // Whatever state a killed daemon left it in, it is brought to a known one at once.
    for (long at = 1000; at <= 1004; ++at)
        light.step(at, true, 1000);
    EXPECT_EQ(relay.commands, (Lines{"off"}));
    EXPECT_EQ(light.state(), State::Off);
    for (long at = 1005; at <= 1016; ++at)
        light.step(at, true, 1000);
    EXPECT_TRUE(light.isOn());
    // On at the delay, and again every 10 s.
    EXPECT_EQ(relay.commands, (Lines{"off", "on", "on"}));
    // Another device behind the node: told at once.
    relay.replaced = true;
    light.step(1017, true, 1000);
    relay.replaced = false;
    EXPECT_EQ(relay.commands.back(), "on");
    EXPECT_EQ(relay.commands.size(), 4u);
    // Failing: tried every step, the failure told once; then it takes it.
    relay.works = false;
    light.step(1018, false, 1000);
    light.step(1019, false, 1000);
    EXPECT_EQ(light.state(), State::Unknown);
    relay.works = true;
    light.step(1020, false, 1000);
    light.step(1021, false, 1000);
    EXPECT_EQ(relay.commands, (Lines{"off", "on", "on", "on", "off failed, told", "off failed", "off"}));
    EXPECT_EQ(light.state(), State::Off);
    EXPECT_FALSE(light.isOn());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The flash light relay takes commands again.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Flash light on!\nFlash light off!\n");
}

TEST(AlarmPolicy, TheRelayIsNeverDrivenWithoutADelayNorBeforeTheMapFollowsTheBroker)
{
    FakeRelay relay;
    FlashLightReconciler off = relay.reconciler(0);
    EXPECT_FALSE(off.inUse());
    off.step(2000, true, 1000);
    EXPECT_EQ(relay.commands, Lines{});
    FlashLightReconciler light = relay.reconciler(5);
    // No episode, or alarms that do not count yet: wanted off.
    light.step(2000, false, 1000);
    light.step(2001, true, LONG_MIN);
    EXPECT_FALSE(light.isOn());
    EXPECT_EQ(relay.commands, (Lines{"off"}));
}
