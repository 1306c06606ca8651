#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "alarmsettings.h"
#include "desktopnotification.h"
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using Pharolux::AlarmConfiguration;
using Pharolux::AlarmServerConnector;
using Pharolux::AlarmSettings;
using Pharolux::AlarmStatusEntry;
using Pharolux::DesktopNotification;

namespace {

using Batches = std::map<long, std::vector<std::string>>;

// The settings store's values with these delays; a connector reads them once.
AlarmSettings withDelays(unsigned int desktopDelay, unsigned int emailDelay)
{
    AlarmConfiguration::instance()->setDesktopNotificationTimeout(desktopDelay);
    AlarmConfiguration::instance()->setEMailNotificationTimeout(emailDelay);
    return AlarmSettings::fromConfiguration();
}

struct Report
{
    long time; // on the monotonic clock
    std::string pv;
    std::string severity;
    // What the wall clock said at that moment (the entry's trigger time), when
    // it differs from the monotonic clock.
    long wallTime = LONG_MIN;
};

// Drives a connector second by second on a fake monotonic clock and records,
// for each watcher pass, which entries were newly marked for a desktop
// notification and for an e-mail: each such set is one batch handed to the
// desktop or the e-mail channel. Each pass waits for the notification it
// started, so that its outcome is in by the next pass.
class Timeline
{
public:
    Timeline(bool desktopMode, unsigned int desktopDelay, unsigned int emailDelay)
        : connector(desktopMode, false, AlarmServerConnector::Parts::StatusMapOnly, withDelays(desktopDelay, emailDelay))
    {
        connector.setClock([this] { return clock; });
    }

    void run(long from, long to, const std::vector<Report>& reports)
    {
        for (clock = from; clock <= to; ++clock) {
            for (const Report& report : reports) {
                if (report.time != clock)
                    continue;
                AlarmStatusEntry entry(report.pv, report.severity, "STATUS");
                entry.setTriggerTime(report.wallTime == LONG_MIN ? clock : report.wallTime);
                connector.notifyStatusChange(entry);
            }
            connector.checkStatusMap();
            connector.waitForNotificationThreads(std::chrono::seconds(30));
            for (const auto& [name, entry] : connector.getStatusMapCopy()) {
                if (entry.getDesktopNotificationSent() && !desktopSeen[name]++)
                    desktop[clock].push_back(name);
                if (entry.getEmailNotificationSent() && !emailSeen[name]++)
                    email[clock].push_back(name);
            }
            // A PV that left the map may be notified again when it comes back.
            for (auto* seen : {&desktopSeen, &emailSeen})
                for (auto& [name, count] : *seen)
                    if (connector.getStatusMapCopy().count(name) == 0)
                        count = 0;
        }
        connector.waitForNotificationThreads(std::chrono::seconds(20));
    }

    long clock = 0;
    AlarmServerConnector connector;
    Batches desktop;
    Batches email;

private:
    std::map<std::string, int> desktopSeen;
    std::map<std::string, int> emailSeen;
};

} // namespace

TEST(Scheduling, BatchesFollowTheDelays)
{
    struct Case
    {
        const char* what;
        bool desktopMode;
        unsigned int desktopDelay;
        unsigned int emailDelay;
        std::vector<Report> reports;
        long until;
        Batches desktop;
        Batches email;
    };
    const std::vector<Report> abc = {{1000, "A", "MAJOR"}, {1005, "B", "MINOR"}, {1020, "C", "MAJOR"}};
    const Case cases[] = {
        {"desktop waits for each entry's own delay", false, 10, 0, abc, 1040,
         {{1010, {"A"}}, {1015, {"B"}}, {1030, {"C"}}}, {}},
        {"e-mail waits for the episode's delay, then takes all that are new", false, 0, 10, abc, 1040, {},
         {{1010, {"A", "B"}}, {1020, {"C"}}}},
        {"desktop mode sends no e-mail", true, 10, 10, abc, 1040, {{1010, {"A"}}, {1015, {"B"}}, {1030, {"C"}}}, {}},
        {"an alarm acknowledged before its delays is never reported", false, 10, 10,
         {{1000, "A", "MAJOR"}, {1009, "A", "MAJOR_ACK"}}, 1030, {}, {}},
        {"several due in one pass make one batch in byte order", false, 3, 3,
         {{1000, "b", "MAJOR"}, {1000, "_x", "MAJOR"}, {1000, "B", "MAJOR"}, {1000, "a", "MINOR"}}, 1010,
         {{1003, {"B", "_x", "a", "b"}}}, {{1003, {"B", "_x", "a", "b"}}}},
        {"a severity update sends nothing again", false, 2, 2,
         {{1000, "A", "MINOR"}, {1004, "A", "MAJOR"}, {1006, "A", "INVALID"}}, 1010, {{1002, {"A"}}},
         {{1002, {"A"}}}},
        {"delay 0 means never", false, 0, 0, abc, 1040, {}, {}},
        // The episode ends with the first pass over an empty map; the next alarm starts a new one.
        {"a new episode counts from its own start", false, 0, 5,
         {{1000, "A", "MAJOR"}, {1001, "A", "MAJOR_ACK"}, {1010, "A", "MAJOR"}}, 1020, {}, {{1015, {"A"}}}},
        {"an entry that comes back is a new entry", false, 2, 0,
         {{1000, "A", "MAJOR"}, {1003, "A", "MAJOR_ACK"}, {1003, "B", "MAJOR"}, {1004, "A", "MAJOR"}}, 1010,
         {{1002, {"A"}}, {1005, {"B"}}, {1006, {"A"}}}, {}},
    };
    for (const Case& c : cases) {
        Timeline timeline(c.desktopMode, c.desktopDelay, c.emailDelay);
        timeline.run(1000, c.until, c.reports);
        EXPECT_EQ(timeline.desktop, c.desktop) << c.what;
        EXPECT_EQ(timeline.email, c.email) << c.what;
    }
}

TEST(Scheduling, DelaysCountOnTheMonotonicClockWhateverTheWallClockSays)
{
    // The wall clock stepped a day ahead before A came and back to 1970 before
    // B came: the trigger times say so, the delays do not care.
    const long dayAhead = 1700000000L + 86400;
    Timeline timeline(false, 10, 10);
    timeline.run(1000, 1030, {{1000, "A", "MAJOR", dayAhead}, {1005, "B", "MINOR", 0}, {1020, "C", "MAJOR", 1}});
    EXPECT_EQ(timeline.desktop, (Batches{{1010, {"A"}}, {1015, {"B"}}, {1030, {"C"}}}));
    EXPECT_EQ(timeline.email, (Batches{{1010, {"A", "B"}}, {1020, {"C"}}}));
    // The episode is still known by the wall-clock time of its first alarm.
    EXPECT_EQ(timeline.connector.getFirstAlarmTime(), dayAhead);
}

TEST(Scheduling, EpisodeEndsAtTheFirstPassOverAnEmptyMap)
{
    Timeline timeline(false, 0, 0);
    timeline.run(1000, 1002, {{1000, "A", "MAJOR"}, {1002, "A", "MAJOR_ACK"}});
    EXPECT_EQ(timeline.connector.getFirstAlarmTime(), LONG_MIN);
}

const std::string onCommand("\xff\x01\x01", 3);
const std::string offCommand("\xff\x01\x00", 3);

// The flash light, with a pseudo-terminal as the relay's serial line. The
// setting names a symbolic link to it, which a test can take away and put
// back, as a USB serial adapter disappears and comes back.
class FlashLightStep : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        links = new PharoluxTest::TempDir;
        AlarmConfiguration::instance()->setFlashLightRelaisDevideNode(relayLink());
        plugIn();
    }
    static void TearDownTestSuite()
    {
        delete links;
        links = nullptr;
    }

    static std::string relayLink() { return links->file("relay"); }
    static void plugIn() { ASSERT_EQ(symlink(name, relayLink().c_str()), 0); }
    static void unplug() { ASSERT_EQ(unlink(relayLink().c_str()), 0); }

    std::string readRelay()
    {
        std::string bytes;
        pollfd fd = {master, POLLIN, 0};
        while (poll(&fd, 1, 200) > 0) {
            char buffer[64];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    static int master;
    static int slave;
    static char name[256];
    static PharoluxTest::TempDir* links;
};

int FlashLightStep::master = -1;
int FlashLightStep::slave = -1;
char FlashLightStep::name[256];
PharoluxTest::TempDir* FlashLightStep::links = nullptr;

TEST_F(FlashLightStep, SwitchesOffFirstThenOnAfterTheDelayAndOffWhenTheMapIsEmpty)
{
    AlarmConfiguration::instance()->setLaboratoryNotificationTimeout(5);
    AlarmServerConnector connector(false, false, AlarmServerConnector::Parts::StatusMapOnly);
    long clock = 1000;
    connector.setClock([&] { return clock; });
    EXPECT_EQ(connector.getRelayState(), AlarmServerConnector::RelayState::Unknown);

    AlarmStatusEntry entry("A", "MAJOR", "HIHI");
    connector.notifyStatusChange(entry);

    testing::internal::CaptureStdout();
    // Whatever state a crashed or killed daemon left it in, the relay is
    // brought to a known state at once.
    clock = 1004;
    connector.operateFlashLightStep();
    EXPECT_FALSE(connector.isFlashLightOn());
    EXPECT_EQ(connector.getRelayState(), AlarmServerConnector::RelayState::Off);
    connector.operateFlashLightStep(); // known and as wanted: nothing sent again
    EXPECT_EQ(readRelay(), offCommand);
    clock = 1005;
    connector.operateFlashLightStep();
    EXPECT_TRUE(connector.isFlashLightOn());
    connector.operateFlashLightStep();
    EXPECT_EQ(readRelay(), onCommand);
    EXPECT_EQ(connector.getRelayState(), AlarmServerConnector::RelayState::On);

    AlarmStatusEntry acknowledged("A", "MAJOR_ACK", "HIHI");
    connector.notifyStatusChange(acknowledged);
    connector.operateFlashLightStep();
    EXPECT_FALSE(connector.isFlashLightOn());
    EXPECT_EQ(readRelay(), offCommand);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Flash light on!\nFlash light off!\n");
}

TEST_F(FlashLightStep, AFailedSwitchIsTriedAgainEveryStepAndReportedOncePerStreak)
{
    AlarmConfiguration::instance()->setLaboratoryNotificationTimeout(5);
    AlarmServerConnector connector(false, false, AlarmServerConnector::Parts::StatusMapOnly);
    long clock = 1000;
    connector.setClock([&] { return clock; });
    const std::string cannotOpen = "Error Message: Cannot open serial interface for flashlight.\n";
    const std::string back = "The flash light relay takes commands again.\n";

    struct Phase
    {
        const char* what;
        bool plugged;
        long clock;
        const char* severity;
        std::string bytes;
        AlarmServerConnector::RelayState state;
        int failureReports;
        int backReports;
    };
    using State = AlarmServerConnector::RelayState;
    const Phase phases[] = {
        {"missing at start: the off command fails", false, 1000, nullptr, "", State::Unknown, 1, 0},
        {"back: the off command gets through", true, 1001, nullptr, offCommand, State::Off, 1, 1},
        {"missing when the light should go on", false, 1005, nullptr, "", State::Unknown, 2, 1},
        {"back while the alarm stands: on at the next step", true, 1010, nullptr, onCommand, State::On, 2, 2},
        {"missing when the light should go off", false, 1011, "MAJOR_ACK", "", State::Unknown, 3, 2},
        {"back after the alarms are gone: off", true, 1020, nullptr, offCommand, State::Off, 3, 3},
    };
    // Due at 1005.
    connector.notifyStatusChange(AlarmStatusEntry("A", "MAJOR", "HIHI"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int failures = 0;
    int backs = 0;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        if (!phase.plugged)
            unplug();
        else
            plugIn();
        clock = phase.clock;
        if (phase.severity)
            connector.notifyStatusChange(AlarmStatusEntry("A", phase.severity, "HIHI"));
        // Every step tries again; only the first failure of a streak is reported.
        for (int step = 0; step < 3; ++step)
            connector.operateFlashLightStep();
        EXPECT_EQ(readRelay(), phase.bytes);
        EXPECT_EQ(connector.getRelayState(), phase.state);
        const std::string errors = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        failures += PharoluxTest::countOccurrences(errors, cannotOpen);
        backs += PharoluxTest::countOccurrences(errors, back);
        EXPECT_EQ(failures, phase.failureReports) << errors;
        EXPECT_EQ(backs, phase.backReports) << errors;
    }
    testing::internal::GetCapturedStderr();
    // The wanted state changed twice, whatever the relay did.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Flash light on!\nFlash light off!\n");
}

TEST_F(FlashLightStep, NeverSwitchedWithoutDelayOrInDesktopMode)
{
    struct Case
    {
        bool desktopMode;
        unsigned int delay;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        AlarmConfiguration::instance()->setLaboratoryNotificationTimeout(c.delay);
        AlarmServerConnector connector(c.desktopMode, false, AlarmServerConnector::Parts::StatusMapOnly);
        connector.setClock([] { return 2000L; });
        AlarmStatusEntry entry("A", "MAJOR", "HIHI");
        entry.setTriggerTime(1000);
        connector.notifyStatusChange(entry);
        testing::internal::CaptureStdout();
        connector.operateFlashLightStep();
        EXPECT_FALSE(connector.isFlashLightOn());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(readRelay(), "");
    }
}

int main(int argc, char** argv)
{
    // The settings store is read once per process: point it at an empty file
    // of this test's own and an unreachable mail server, and keep the desktop
    // notifications off any real session bus.
    static PharoluxTest::TempDir dir;
    setenv("PHAROLUXCONFIG", dir.file("pharolux.ini").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    DesktopNotification::initialise();
    AlarmConfiguration::instance()->setEMailNotificationServerName("127.0.0.1");
    AlarmConfiguration::instance()->setEMailNotificationServerPort(9);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
