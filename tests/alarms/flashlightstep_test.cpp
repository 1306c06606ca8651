// The flash-light step of a connector with the relay behind a pseudo-terminal:
// the bytes on the line, the failures of a relay that goes away. When the light
// is wanted is the policy tests' matter.
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "desktopnotification.h"
#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using Pharolux::AlarmConfiguration;
using Pharolux::AlarmServerConnector;
using Pharolux::AlarmStatusEntry;
using Pharolux::DesktopNotification;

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

// Standard output without the time stamps that begin the records of what
// the light told ("04. Jan 2027 11:24:05: Told: ...").
std::string withoutTimeStamps(const std::string& output)
{
    std::string lines;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(at, end - at);
        const std::size_t told = line.find(": Told: ");
        if (told != std::string::npos)
            line = line.substr(told + 2);
        lines += line;
        at = end;
    }
    return lines;
}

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
    EXPECT_EQ(withoutTimeStamps(testing::internal::GetCapturedStdout()),
              "Flash light on!\n"
              "Told: Flash light alarm \"Flash light on\": switched (attempt 1).\n"
              "Flash light off!\n"
              "Told: Flash light all-clear \"Flash light off\": switched (attempt 1).\n");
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
    // The log hears of the first failure of a streak and of the command that
    // got through.
    EXPECT_EQ(withoutTimeStamps(testing::internal::GetCapturedStdout()),
              "Flash light on!\n"
              "Told: Flash light alarm \"Flash light on\": not-switched (attempt 1); commanded again every second.\n"
              "Told: Flash light alarm \"Flash light on\": switched (attempt 4).\n"
              "Flash light off!\n"
              "Told: Flash light all-clear \"Flash light off\": not-switched (attempt 1); commanded again every "
              "second.\n"
              "Told: Flash light all-clear \"Flash light off\": switched (attempt 4).\n");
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
