// Reminders of alarms nobody acknowledges, and the all-clear when an episode
// ends, end to end on a fake clock: from the connector's intake to the real
// SMTP server and notification server. When each is due is the policy tests'
// matter.
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "connectorrig.h"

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

const std::string alarmShown = "Detector Alarm urgency 2: Alarm on this/these PV(s):|";
const std::string reminderShown = "Detector Alarm reminder urgency 2: Still in alarm on this/these PV(s):|";

} // namespace

TEST(Reminders, EachChannelRemindsOnceAnIntervalOfWhatItToldUntilAcknowledged)
{
    useSettings(10, 10, 100, true);
    ConnectorRig rig;
    rig.build();
    // A at 1000: both channels tell of it at 1010, which the next pass
    // learns: told at 1011.
    rig.notify("det:a", "MAJOR");
    rig.passUntil(1104);
    // C at 1105: mailed at once (the episode is old), shown at 1115.
    rig.notify("det:c", "MINOR");
    // At 1111 the interval since A was told has passed: each channel reminds
    // of what it has told of, C by mail already, not yet on the desktop.
    rig.passUntil(1114);
    // D comes after the reminders: in the next ones, after its own first notification.
    rig.notify("det:d", "MAJOR");
    rig.passUntil(1119);
    // E comes and is acknowledged before its interval: no reminder of it.
    rig.notify("det:e", "MAJOR");
    rig.passUntil(1149);
    rig.notify("det:e", "MAJOR_ACK");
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
    rig.notify("det:a", "MAJOR_ACK");
    rig.notify("det:c", "OK");
    rig.notify("det:d", "MAJOR_ACK");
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

int main(int argc, char** argv)
{
    if (ConnectorRig::setUpProcess() != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
