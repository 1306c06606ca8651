// The saved status map: what it keeps, where it goes, how it is written, and
// what becomes of a file that cannot be used.
#include "statusmapstore.h"

#include "statelock.h"

#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PharoluxTest;
using Pharolux::AlarmStatusEntry;
using Pharolux::BlindnessWatch;
using Pharolux::StatusMapStore;

namespace {

// Builds one alarm for the samples. The desktop flag is derived from the age: any value but never
// sets it. The e-mail flag has its own parameter, because an alarm can be handled for e-mail
// without ever having been told there, as "det:a b%20c" is in sample().
StatusMapStore::Alarm alarm(const std::string& pv, const std::string& severity, const std::string& status, long trigger,
                            long age, long desktop, long email, bool emailHandled)
{
    StatusMapStore::Alarm alarm{AlarmStatusEntry(pv, severity, status)};
    alarm.entry.setTriggerTime(trigger);
    alarm.age = age;
    // With never, the flag and the age both stay as a new Alarm has them, so the two cannot
    // contradict each other.
    if (desktop != StatusMapStore::never) {
        alarm.entry.setDesktopNotificationSent(true);
        alarm.desktopToldAge = desktop;
    }
    alarm.entry.setEmailNotificationSent(emailHandled);
    alarm.emailToldAge = email;
    return alarm;
}

// Every byte value once, in a PV name.
std::string everyByte()
{
    // The string starts with a NUL byte, so it has to travel as a std::string with its length; as
    // a C string it would be empty.
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c)
        bytes += static_cast<char>(c);
    return bytes;
}

// A snapshot with every part filled in and awkward values in most of them: blanks, line ends,
// percent signs, empty strings and all 256 byte values. Several tests depend on its exact content:
// the line counts in the first one, and the text replacements that damage a good file further
// down.
StatusMapStore::Snapshot sample()
{
    StatusMapStore::Snapshot snapshot;
    snapshot.subscription = StatusMapStore::subscriptionOf("pharolux one", "alarms", "ALARM");
    snapshot.savedAt = 1700000000;
    snapshot.firstAlarmTime = 1699999000;
    // Ages are seconds counted back from savedAt: 1700000000 - 1699999000 = 1000 here, and
    // 1700000000 - 1699999950 = 50 for the link below.
    snapshot.episodeAge = 1000;
    snapshot.blind = true;
    snapshot.blindCause = BlindnessWatch::Cause::Silence;
    snapshot.blindSince = 1699999900;
    snapshot.linkDown = true;
    snapshot.linkDownSince = 1699999950;
    snapshot.linkDownAge = 50;
    snapshot.mailNotices = {
        {"blindness", true, 7, "Detector Control System Alarm: alarm notifier is blind", "Hello,\n\nblind % 100\n", {}},
        {"", false, 0, "Detector Control System Alarm", std::string(everyByte()), {"b@example.org", "c d@example.org"}},
    };
    // The second notice has nothing but empty strings, so an empty field must still be
    // recognisable as a field when it is read back.
    snapshot.desktopNotices = {{"blindness", false, "Alarm notifier sees again", "It sees.\nAgain."},
                               {"", true, "", ""}};
    // In byte order, as the map holds them.
    snapshot.alarms = {
        alarm("", "", "", 0, 0, StatusMapStore::never, StatusMapStore::never, false),
        alarm(std::string(everyByte()), "MAJOR", "HIHI_ALARM", 1699999000, 1000, 990, 980, true),
        alarm("det:a b%20c", "MINOR ALARM", "line\nbreak", -5, 300, 0, StatusMapStore::never, true),
        alarm("det:\xc3\x84", "INVALID", "%", 1699999999, 1, StatusMapStore::never, StatusMapStore::never, false),
    };
    // The list is independent of the alarms above: "det:gone away" was mailed in this episode but
    // has no alarm entry any more, and must still be kept.
    snapshot.episodeMailed = {"det:a b%20c", "det:gone away"};
    return snapshot;
}

// Compares field by field, so that a failure names the field that differs. A field added to
// Snapshot needs a line here, or its loss in the file goes unnoticed.
void expectSame(const StatusMapStore::Snapshot& got, const StatusMapStore::Snapshot& expected)
{
    EXPECT_EQ(got.subscription, expected.subscription);
    EXPECT_EQ(got.savedAt, expected.savedAt);
    EXPECT_EQ(got.firstAlarmTime, expected.firstAlarmTime);
    EXPECT_EQ(got.episodeAge, expected.episodeAge);
    EXPECT_EQ(got.blind, expected.blind);
    EXPECT_EQ(got.blindCause, expected.blindCause);
    EXPECT_EQ(got.blindSince, expected.blindSince);
    EXPECT_EQ(got.episodeMailed, expected.episodeMailed);
    EXPECT_EQ(got.linkDown, expected.linkDown);
    EXPECT_EQ(got.linkDownSince, expected.linkDownSince);
    EXPECT_EQ(got.linkDownAge, expected.linkDownAge);
    // The sizes are asserted before the loops index both lists. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(got.mailNotices.size(), expected.mailNotices.size());
    for (std::size_t i = 0; i < got.mailNotices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.mailNotices[i].topic, expected.mailNotices[i].topic);
        EXPECT_EQ(got.mailNotices[i].urgent, expected.mailNotices[i].urgent);
        EXPECT_EQ(got.mailNotices[i].age, expected.mailNotices[i].age);
        EXPECT_EQ(got.mailNotices[i].subject, expected.mailNotices[i].subject);
        EXPECT_EQ(got.mailNotices[i].text, expected.mailNotices[i].text);
        EXPECT_EQ(got.mailNotices[i].recipients, expected.mailNotices[i].recipients);
    }
    ASSERT_EQ(got.desktopNotices.size(), expected.desktopNotices.size());
    for (std::size_t i = 0; i < got.desktopNotices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.desktopNotices[i].topic, expected.desktopNotices[i].topic);
        EXPECT_EQ(got.desktopNotices[i].critical, expected.desktopNotices[i].critical);
        EXPECT_EQ(got.desktopNotices[i].summary, expected.desktopNotices[i].summary);
        EXPECT_EQ(got.desktopNotices[i].body, expected.desktopNotices[i].body);
    }
    ASSERT_EQ(got.alarms.size(), expected.alarms.size());
    for (std::size_t i = 0; i < got.alarms.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got.alarms[i].entry == expected.alarms[i].entry) << got.alarms[i].entry;
        EXPECT_EQ(got.alarms[i].age, expected.alarms[i].age);
        EXPECT_EQ(got.alarms[i].desktopToldAge, expected.alarms[i].desktopToldAge);
        EXPECT_EQ(got.alarms[i].emailToldAge, expected.alarms[i].emailToldAge);
    }
}


} // namespace

TEST(StatusMapStore, EveryByteOfNamesAndEveryFlagSurvivesOneLinePerAlarm)
{
    const StatusMapStore::Snapshot original = sample();
    const std::string text = StatusMapStore::encode(original);
    // Blanks, line ends and bytes above ASCII are escaped: a line per alarm.
    EXPECT_EQ(countOccurrences(text, "\nalarm "), 4) << text;
    // Counts the lines of the whole file. The line ends inside the notices and in the status
    // "line\nbreak" must not add to it, so a change to sample() or to the format may need a new
    // number here.
    EXPECT_EQ(countOccurrences(text, "\n"), 17) << text;
    // Taken as unsigned char so that a byte above ASCII is reported as 128 to 255 and not as a
    // negative number.
    for (unsigned char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x21 && c < 0x7F) || c == ' ') << int(c);
    expectSame(StatusMapStore::decode(text), original);

    // No episode, no blindness, no alarms.
    StatusMapStore::Snapshot empty;
    empty.subscription = "x";
    expectSame(StatusMapStore::decode(StatusMapStore::encode(empty)), empty);

    // A file of the first version, which knew neither the link nor notices, is read.
    StatusMapStore::Snapshot first = original;
    // What version 1 did not know is put back to its empty state, since that is what decoding has
    // to yield for it. The episode, the blindness and the alarms stay and must all come back.
    first.linkDown = false;
    first.linkDownSince = 0;
    first.linkDownAge = 0;
    first.mailNotices.clear();
    first.desktopNotices.clear();
    std::string firstText = StatusMapStore::encode(first);
    // Only the text before the first line end is replaced, so the header changes its version and
    // the lines after it stay as encoded.
    firstText.replace(0, firstText.find('\n'), "pharolux-alarm-state 1");
    expectSame(StatusMapStore::decode(firstText), first);
}

TEST(StatusMapStore, SavedWholeForItsOwnerOnlyAndReadBack)
{
    TempDir dir;
    // With a umask of 0 nothing is masked out, so the 0700 and 0600 checked below can only come
    // from the modes the store itself asks for.
    const mode_t previous = umask(0);
    setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    StatusMapStore store(StatusMapStore::defaultPath(dir.file("pharolux.ini")));
    // The variable matters only while the path is worked out; the store keeps the path it was
    // given. Unsetting it keeps it from reaching the later tests in this process.
    unsetenv("XDG_STATE_HOME");

    StatusMapStore::Snapshot first = sample();
    ASSERT_TRUE(store.save(first));
    umask(previous);
    // The umask allowed everything; the directory and the file are the owner's all the same.
    EXPECT_EQ(TempDir::modeOf(dir.file("state")), 0700u);
    EXPECT_EQ(TempDir::modeOf(dir.file("state/pharolux")), 0700u);
    EXPECT_EQ(TempDir::modeOf(store.getPath()), 0600u);
    expectSame(*store.load(first.subscription), first);

    StatusMapStore::Snapshot second = sample();
    // One alarm fewer makes the second state shorter than the first, so remains of the older file
    // would show up when it is read back.
    second.alarms.pop_back();
    second.savedAt += 5;
    ASSERT_TRUE(store.save(second));
    expectSame(*store.load(second.subscription), second);
    // Only the file itself: the temporary one went into it.
    EXPECT_EQ(TempDir::filesIn(dir.file("state/pharolux")).size(), 1u);

    // After the removal, load has no file to read and answers with an empty optional.
    store.remove();
    EXPECT_FALSE(store.load(second.subscription).has_value());
}

TEST(StatusMapStore, EachSettingsFileHasItsOwnStateUnderTheStateDirectory)
{
    TempDir dir;
    const std::string home = dir.path();
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    const std::string one = StatusMapStore::defaultPath(dir.file("a/pharolux.ini"));
    const std::string other = StatusMapStore::defaultPath(dir.file("b/pharolux.ini"));
    // rfind with position 0 looks only at the start of the string, so a result of 0 means "begins
    // with". The settings files named here do not exist; a path is worked out for them all the
    // same.
    EXPECT_EQ(one.rfind(home + "/.local/state/pharolux/pharolux-", 0), 0u) << one;
    EXPECT_NE(one, other);
    // The same settings file must give the same path each time, or a restarted daemon would not
    // find what it saved.
    EXPECT_EQ(one, StatusMapStore::defaultPath(dir.file("a/pharolux.ini")));

    // A relative XDG_STATE_HOME is to be ignored; an absolute one is taken.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(StatusMapStore::defaultPath(dir.file("a/pharolux.ini")), one);
    setenv("XDG_STATE_HOME", dir.file("xdg").c_str(), 1);
    EXPECT_EQ(StatusMapStore::defaultPath(dir.file("a/pharolux.ini")).rfind(dir.file("xdg") + "/pharolux/", 0), 0u);
    unsetenv("XDG_STATE_HOME");

    // The same file reached through a link, or a name with odd bytes: one state, a tame name.
    TempDir::writeFile(dir.file("real.ini"), "");
    ASSERT_EQ(symlink(dir.file("real.ini").c_str(), dir.file("link.ini").c_str()), 0);
    EXPECT_EQ(StatusMapStore::defaultPath(dir.file("link.ini")), StatusMapStore::defaultPath(dir.file("real.ini")));
    const std::string odd = StatusMapStore::defaultPath(dir.file("my settings;\n.ini"));
    // The search starts behind the home directory, so only what the store adds to the path is
    // judged, not the name of the temporary directory.
    EXPECT_EQ(odd.find_first_of(" ;\n", home.size()), std::string::npos) << odd;
}

TEST(StatusMapStore, TheConsoleOnTheSameSettingsKeepsAStateAndALockOfItsOwn)
{
    TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    const std::string daemon = StatusMapStore::defaultPath(dir.file("pharolux.ini"));
    const std::string console = StatusMapStore::desktopModePath(dir.file("pharolux.ini"));
    // Six characters are the length of ".state": a daemon path ending in "x.state" gives
    // "x.console.state" for the console.
    EXPECT_EQ(console, daemon.substr(0, daemon.size() - 6) + ".console.state");
    EXPECT_NE(console, StatusMapStore::desktopModePath(dir.file("b/pharolux.ini")));

    // Both run at once; a second console is told plainly that one runs.
    Pharolux::StateLock daemonLock(daemon + ".lock");
    // Both locks are held until the end of the test. That the second one can be taken while the
    // first is held shows that daemon and console do not shut each other out.
    Pharolux::StateLock consoleLock(console + ".lock", "Pharolux console");
    try {
        // This attempt comes from the process that already holds the lock, so the lock must
        // conflict within one process too, and the process number in the message is the test's
        // own.
        Pharolux::StateLock second(console + ".lock", "Pharolux console");
        FAIL() << "two consoles on one state";
    } catch (const std::runtime_error& error) {
        const std::string said = error.what();
        EXPECT_EQ(said.rfind("Another Pharolux console (process " + std::to_string(getpid()) + ") already runs", 0),
                  0u)
            << said;
    }
}

TEST(StatusMapStore, AFileThatCannotBeUsedIsReportedAndSetAside)
{
    const std::string good = StatusMapStore::encode(sample());
    const std::string subscription = sample().subscription;
    struct Case
    {
        const char* what;
        std::string content;
        // A part of the expected message, searched for in what is printed, not the whole text.
        std::string reason;
    };
    // The search includes the line end before "alarm" so that it matches only at the start of a
    // line; the + 1 then steps over it. The line cut out below includes its own line end, so
    // erasing it leaves no blank line behind.
    const std::size_t lineStart = good.find("\nalarm det:a") + 1;
    const std::string alarmLine = good.substr(lineStart, good.find('\n', lineStart) + 1 - lineStart);
    // Most cases damage a copy of the good text in one place, so that only the check under test
    // can object. "det:a" becomes "det%G", where no hexadecimal digits follow the percent sign,
    // and the age 300 becomes -30; both keep the length. The 18 characters taken out are one whole
    // recipient with the blank before it.
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"garbage", "\x89PNG\r\n\x1a\n", "line 1: not a Pharolux alarm state of version 1 or 2"},
        {"a later version", "pharolux-alarm-state 3\n", "line 1: not a Pharolux alarm state of version 1 or 2"},
        {"cut off in a line", good.substr(0, good.size() - 3), "is cut off"},
        {"cut off after a line", good.substr(0, good.find("end ")), "the file ends before its end line"},
        {"an alarm lost", [&] { std::string text = good; text.erase(text.find(alarmLine), alarmLine.size()); return text; }(),
         "the count does not match the alarms"},
        {"a broken escape", [&] { std::string text = good; text.replace(text.find("det:a"), 5, "det%G"); return text; }(),
         "broken escape"},
        {"a negative age", [&] { std::string text = good; text.replace(text.find(" 300 "), 5, " -30 "); return text; }(),
         "negative age"},
        {"a notice short of a recipient",
         [&] { std::string text = good; text.replace(text.find(" c%20d@example.org"), 18, ""); return text; }(),
         "fields instead of"},
        {"another subscription", StatusMapStore::encode([] { auto s = sample(); s.subscription = "other"; return s; }()),
         "it was saved for another durable subscription or topic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a directory of its own, so the file count below sees only what this case
        // left behind.
        TempDir dir;
        const std::string path = dir.file("pharolux-0123.state");
        TempDir::writeFile(path, c.content);
        StatusMapStore store(path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(store.load(subscription).has_value());
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("The saved alarm state " + path + " cannot be used ("), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_NE(errors.find("and the daemon starts without it.\n"), std::string::npos) << errors;
        // Kept for a person to look at, out of the daemon's way.
        const std::vector<std::string> files = TempDir::filesIn(dir.path());
        // Exactly one file means that the bad one was renamed, not copied. Its name continues
        // after the fixed beginning, and that part is left open here.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].rfind("pharolux-0123.state.unreadable-", 0), 0u) << files[0];
        EXPECT_EQ(TempDir::readFile(dir.file(files[0])), c.content);
        // A new state can be saved in its place.
        EXPECT_TRUE(store.save(sample()));
        // The store must stay usable after a bad file: the same object saves and loads again at
        // the original path.
        EXPECT_TRUE(store.load(subscription).has_value());
    }
}

TEST(StatusMapStore, AStateThatCannotBeWrittenIsReportedOncePerStreak)
{
    TempDir dir;
    // A file where the directory should be.
    TempDir::writeFile(dir.file("blocked"), "");
    // A plain file in the middle of the path makes creating the directory fail for every user,
    // even for root, whom permission bits would not stop.
    StatusMapStore store(dir.file("blocked/pharolux/x.state"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.save(sample()));
    EXPECT_FALSE(store.save(sample()));
    const std::string errors = testing::internal::GetCapturedStderr();
    // Two failed saves, one message. The text is matched only up to the colon, because the reason
    // after it comes from elsewhere.
    EXPECT_EQ(countOccurrences(errors, "Cannot save the alarm state to " + dir.file("blocked/pharolux/x.state") + ": "), 1)
        << errors;
    // With the file gone the save can create the missing directories. This success ends the streak
    // and is announced once; the comparison is exact, so nothing else may be printed.
    ASSERT_EQ(unlink(dir.file("blocked").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.save(sample()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The alarm state is saved to " + dir.file("blocked/pharolux/x.state") + " again.\n");
}
