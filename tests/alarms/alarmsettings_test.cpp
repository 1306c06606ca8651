// The values made from the settings: the alarm server's client topic and
// configuration that an acknowledgement names.
#include "alarmsettings.h"

#include <gtest/gtest.h>

using Pharolux::AlarmSettings;

TEST(AlarmSettings, TheClientTopicAndTheConfigurationFollowTheAlarmTopicsName)
{
    AlarmSettings settings;
    settings.topic = "DETECTOR_SERVER";
    EXPECT_EQ(settings.clientTopic(), "DETECTOR_CLIENT");
    EXPECT_EQ(settings.alarmConfiguration(), "DETECTOR");

    // Destination options are no part of the name.
    settings.topic = "DETECTOR_SERVER?consumer.prefetchSize=100";
    EXPECT_EQ(settings.clientTopic(), "DETECTOR_CLIENT");
    EXPECT_EQ(settings.alarmConfiguration(), "DETECTOR");

    // A topic named otherwise keeps its name.
    settings.topic = "ALARM";
    EXPECT_EQ(settings.clientTopic(), "ALARM_CLIENT");
    EXPECT_EQ(settings.alarmConfiguration(), "ALARM");

    settings.alarmClientTopic = "SITE_CLIENT";
    EXPECT_EQ(settings.clientTopic(), "SITE_CLIENT");
}
