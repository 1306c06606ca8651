// Watcher passes over a large map while the intake goes on, on a fake clock
// with the real SMTP server and notification server.
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "alarmstatusentry.h"
#include "connectorrig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

using namespace PharoluxTest;
using Pharolux::AlarmConfiguration;
using Pharolux::AlarmStatusEntry;

TEST(LongWalk, AnAlarmRaisedWhileAPassWalksTheMapIsToldByTheNextPass)
{
    // A pass over a large map lets a waiting intake call in as it goes. An
    // alarm raised behind the walk must not be forgotten by the pass that
    // missed it, neither by the e-mail nor by the desktop step.
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    settings->setEMailNotificationTimeout(2);
    settings->setDesktopNotificationTimeout(2);
    settings->setReminderInterval(0);
    settings->setBlindnessAlertTimeout(0);
    ConnectorRig rig;
    rig.build();
    std::mutex mutex;
    std::condition_variable passBegun;
    std::optional<std::thread::id> watcher;
    long clock = 1000;
    rig.connector->setClock([&] {
        // The watcher reads the clock while it holds the map: the moment to raise.
        std::lock_guard<std::mutex> lock(mutex);
        if (watcher && *watcher == std::this_thread::get_id()) {
            watcher.reset();
            passBegun.notify_all();
        }
        return clock;
    });
    char name[32];
    for (int n = 0; n < 20000; ++n) {
        std::snprintf(name, sizeof name, "M:%05d", n);
        rig.connector->notifyStatusChange(AlarmStatusEntry(name, "MAJOR", "HIHI"));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        clock = 1002;
        watcher = std::this_thread::get_id();
    }
    // A name before all the others: the walk has begun when it comes.
    std::thread intake([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            passBegun.wait(lock, [&] { return !watcher; });
        }
        rig.connector->notifyStatusChange(AlarmStatusEntry("A:LATE", "MAJOR", "HIHI"));
    });
    rig.connector->checkStatusMap();
    intake.join();
    ASSERT_TRUE(rig.connector->waitForNotificationThreads(std::chrono::seconds(30)));

    const auto late = [&rig] {
        const AlarmStatusEntry entry = rig.connector->getStatusMapCopy().at("A:LATE");
        return std::make_pair(entry.getDesktopNotificationSent(), entry.getEmailNotificationSent());
    };
    ASSERT_EQ(late(), std::make_pair(false, false)) << "the alarm came before the walk";
    // The first notification named more than it could show (a storm): the
    // next waits ten seconds.
    for (long next = 1003; next <= 1013; ++next) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            clock = next;
        }
        rig.connector->checkStatusMap();
        ASSERT_TRUE(rig.connector->waitForNotificationThreads(std::chrono::seconds(30)));
    }
    EXPECT_EQ(late(), std::make_pair(true, true));
    const std::vector<ConnectorRig::Mail> mails = rig.mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(ConnectorRig::describe(mails.back()), "A:LATE");
    const std::vector<std::string> shown = rig.notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown.back().find("A:LATE"), std::string::npos);
    EXPECT_EQ(shown.back().find("M:"), std::string::npos);
}

int main(int argc, char** argv)
{
    if (ConnectorRig::setUpProcess() != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
