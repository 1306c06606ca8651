// Reminders of alarms nobody acknowledges, and the all-clear when an episode
// ends, on a fake clock with the real broker, SMTP server and notification
// server.
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "connectorrig.h"
#include "ports.h"

#include <gtest/gtest.h>

using namespace PharoluxTest;
using Pharolux::AlarmConfiguration;

namespace {

void useSettings(unsigned int emailDelay, unsigned int desktopDelay, unsigned int reminderInterval, bool allClear)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    settings->setEMailNotificationTimeout(emailDelay);
    settings->setDesktopNotificationTimeout(desktopDelay);
    settings->setReminderInterval(reminderInterval);
    settings->setAllClearEMail(allClear);
    settings->setBlindnessAlertTimeout(0);
}

std::vector<std::string> described(ConnectorRig& rig)
{
    std::vector<std::string> list;
    for (const ConnectorRig::Mail& mail : rig.mails())
        list.push_back(ConnectorRig::describe(mail));
    return list;
}

// A connector that saves its state in the rig's directory.
std::string buildSaving(ConnectorRig& rig)
{
    const std::string stateFile = rig.dir.file("state/pharolux-test.state");
    rig.build();
    rig.connector->useStatusFile(stateFile);
    return stateFile;
}

// Builds the connector again at the time given, restored from the state
// file; what it printed while restoring.
std::string startAgain(ConnectorRig& rig, const std::string& stateFile, long clock)
{
    rig.clock = clock;
    rig.build();
    testing::internal::CaptureStdout();
    rig.connector->useStatusFile(stateFile);
    return testing::internal::GetCapturedStdout();
}

const std::string alarmShown = "Detector Alarm urgency 2: Alarm on this/these PV(s):|";
const std::string reminderShown = "Detector Alarm reminder urgency 2: Still in alarm on this/these PV(s):|";

} // namespace

TEST(Reminders, EachChannelRemindsOnceAnIntervalOfWhatItToldUntilAcknowledged)
{
    useSettings(10, 10, 100, true);
    ConnectorRig rig;
    rig.subscribe();
    // A at 1000: both channels tell of it at 1010, which the next pass
    // learns: told at 1011.
    rig.publish({ConnectorRig::alarm("det:a", "MAJOR")});
    rig.passUntil(1104);
    // C at 1105: mailed at once (the episode is old), shown at 1115.
    rig.publish({ConnectorRig::alarm("det:c", "MINOR")});
    // At 1111 the interval since A was told has passed: each channel reminds
    // of what it has told of, C by mail already, not yet on the desktop.
    rig.passUntil(1114);
    // D comes after the reminders: in the next ones, after its own first notification.
    rig.publish({ConnectorRig::alarm("det:d", "MAJOR")});
    rig.passUntil(1119);
    // E comes and is acknowledged before its interval: no reminder of it.
    rig.publish({ConnectorRig::alarm("det:e", "MAJOR")});
    rig.passUntil(1149);
    rig.publish({ConnectorRig::alarm("det:e", "MAJOR_ACK")});
    rig.passUntil(1249);
    ASSERT_TRUE(rig.smtp.waitForMessages(6, std::chrono::seconds(10)));
    const std::vector<std::string> mailed = {"det:a", "det:c", "reminder det:a det:c", "det:d", "det:e",
                                             "reminder det:a det:c det:d"};
    EXPECT_EQ(described(rig), mailed);
    const std::vector<std::string> shown = {alarmShown + "det:a|",    reminderShown + "det:a|",
                                            alarmShown + "det:c|",    alarmShown + "det:d|",
                                            alarmShown + "det:e|",    reminderShown + "det:a|det:c|det:d|"};
    EXPECT_EQ(rig.notifications(), shown);
    const ConnectorRig::Mail reminder = rig.mails()[2];
    EXPECT_EQ(reminder.subject, "Detector Control System Alarm: reminder");
    EXPECT_NE(reminder.body.find("this is a reminder: the following PV(s) are still in an alarm that nobody has "
                                 "acknowledged yet:\n\ndet:a (in alarm since "),
              std::string::npos)
        << reminder.body;

    // All acknowledged: reminders stop, one all-clear lists every PV mailed.
    rig.publish({ConnectorRig::alarm("det:a", "MAJOR_ACK"), ConnectorRig::alarm("det:c", "OK"),
                 ConnectorRig::alarm("det:d", "MAJOR_ACK")});
    rig.passUntil(1500);
    ASSERT_TRUE(rig.smtp.waitForMessages(7, std::chrono::seconds(10)));
    const std::vector<ConnectorRig::Mail> all = rig.mails();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[6].subject, "Detector Control System Alarm: all clear");
    EXPECT_NE(all[6].body.find("all clear: every alarm has been acknowledged or cleared.\n\nThe alarm episode began at "),
              std::string::npos)
        << all[6].body;
    EXPECT_NE(all[6].body.find("The PV(s) notified by e-mail in it:\n\ndet:a\ndet:c\ndet:d\ndet:e\n"), std::string::npos)
        << all[6].body;
    EXPECT_EQ(rig.notifications().size(), shown.size());
}

TEST(Reminders, AnAllClearOnlyForEpisodesThatMailedAndNothingNewWithTheSettingsOff)
{
    useSettings(30, 0, 0, true);
    ConnectorRig rig;
    rig.build();
    // Acknowledged before the e-mail delay: the episode never mailed.
    rig.notify("det:a", "MAJOR");
    rig.passUntil(1010);
    rig.notify("det:a", "MAJOR_ACK");
    rig.passUntil(1020);
    // Mailed, then acknowledged: one all-clear.
    rig.notify("det:b", "MAJOR");
    rig.passUntil(1060);
    rig.notify("det:b", "MAJOR_ACK");
    rig.passUntil(1100);
    ASSERT_TRUE(rig.smtp.waitForMessages(2, std::chrono::seconds(10)));
    EXPECT_EQ(described(rig), (std::vector<std::string>{"det:b", "Detector Control System Alarm: all clear"}));

    // Both off (the defaults): one mail per alarm, nothing more. A connector
    // reads its settings once, when it is built.
    useSettings(30, 0, 0, false);
    rig.tearDown();
    rig.build();
    rig.notify("det:c", "MAJOR");
    rig.passUntil(1500);
    rig.notify("det:c", "MAJOR_ACK");
    rig.passUntil(1600);
    ASSERT_TRUE(rig.smtp.waitForMessages(3, std::chrono::seconds(10)));
    EXPECT_EQ(described(rig),
              (std::vector<std::string>{"det:b", "Detector Control System Alarm: all clear", "det:c"}));
}

TEST(Reminders, AReminderThatWaitsForTheServerLosesThePVsAcknowledgedOrRaisedAnewMeanwhile)
{
    useSettings(10, 0, 100, false);
    ConnectorRig rig;
    rig.build();
    for (const char* pv : {"det:a", "det:b", "det:c", "det:d"})
        rig.notify(pv, "MAJOR");
    rig.passUntil(1011); // mailed at 1010, told at 1011
    // The server goes away before the reminder falls due at 1111.
    AlarmConfiguration::instance()->setEMailNotificationServerPort(freePort());
    testing::internal::CaptureStderr();
    rig.passUntil(1115);
    // While the reminder waits: b acknowledged, c cleared and raised again (a
    // new alarm, not told of yet); d stays as it was.
    rig.notify("det:b", "MAJOR_ACK");
    rig.notify("det:c", "OK");
    rig.notify("det:c", "MAJOR");
    rig.passUntil(1120);
    AlarmConfiguration::instance()->setEMailNotificationServerPort(rig.smtp.port());
    rig.passUntil(1200);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rig.smtp.waitForMessages(3, std::chrono::seconds(10)));
    EXPECT_EQ(described(rig), (std::vector<std::string>{"det:a det:b det:c det:d", "reminder det:a det:d", "det:c"}));
}

// The monotonic clock starts anew with the process: a restored alarm keeps
// the age it had, and so does the time since each channel told of it.
TEST(Reminders, ARestoredAlarmKeepsItsAgeAndWhenEachChannelToldOfIt)
{
    useSettings(10, 100, 50, false);
    ConnectorRig rig;
    const std::string stateFile = buildSaving(rig);
    rig.notify("det:a", "MAJOR");
    rig.passUntil(1030); // mailed at 1010, told at 1011
    rig.clock = 1030;
    rig.tearDown();
    ASSERT_TRUE(rig.smtp.waitForMessages(1, std::chrono::seconds(10)));

    // Started again on a clock that has nothing to do with the old one.
    EXPECT_NE(startAgain(rig, stateFile, 5000).find("restored: 1 standing alarm(s)."), std::string::npos);
    EXPECT_EQ(rig.connector->getNumberOfAlarms(), 1u);
    // Told 19 s before the stop: reminded 31 s after the restart. Standing
    // 30 s at the stop: shown 70 s after the restart.
    rig.passUntil(5030);
    EXPECT_EQ(described(rig), std::vector<std::string>{"det:a"});
    rig.passUntil(5031);
    ASSERT_TRUE(rig.smtp.waitForMessages(2, std::chrono::seconds(10)));
    EXPECT_EQ(described(rig), (std::vector<std::string>{"det:a", "reminder det:a"}));
    rig.passUntil(5069);
    EXPECT_EQ(rig.notifications(), std::vector<std::string>{});
    rig.passUntil(5070);
    EXPECT_EQ(rig.notifications(), std::vector<std::string>{alarmShown + "det:a|"});
}

// The saved state counts a PV as mailed only once a server has accepted a mail
// that lists it: one still waiting at the stop is mailed after the restart.
TEST(SavedState, APVWhoseMailNoServerAcceptedBeforeTheStopIsMailedAfterTheRestart)
{
    useSettings(10, 0, 0, false);
    ConnectorRig rig;
    const std::string stateFile = buildSaving(rig);
    rig.notify("det:b", "MAJOR");
    rig.passUntil(1011); // mailed at 1010
    ASSERT_TRUE(rig.smtp.waitForMessages(1, std::chrono::seconds(10)));
    AlarmConfiguration::instance()->setEMailNotificationServerPort(freePort());
    testing::internal::CaptureStderr();
    rig.notify("det:a", "MAJOR");
    rig.passUntil(1020); // handed to the channel at 1012, refused since
    rig.tearDown();
    testing::internal::GetCapturedStderr();

    AlarmConfiguration::instance()->setEMailNotificationServerPort(rig.smtp.port());
    startAgain(rig, stateFile, 5000);
    rig.passUntil(5020);
    ASSERT_TRUE(rig.smtp.waitForMessages(2, std::chrono::seconds(10)));
    EXPECT_EQ(described(rig), (std::vector<std::string>{"det:b", "det:a"}));
}

int main(int argc, char** argv)
{
    if (ConnectorRig::setUpProcess() != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
