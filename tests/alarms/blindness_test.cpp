// Blindness: a broker link that stays down, or a topic on which nothing
// arrives, is announced by e-mail and desktop notification, and so is its
// end. The connector runs on a fake clock, with a real subscription to the
// real broker (through a proxy that can cut the link), a real SMTP server and
// a notification server on a private session bus.
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "blindnesswatch.h"
#include "cmsclient.h"
#include "desktopnotification.h"

#include "connectorrig.h"
#include "cuttableproxy.h"
#include "javapeer.h"
#include "peers.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <ctime>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;
using Pharolux::AlarmConfiguration;
using Pharolux::AlarmServerConnector;
using Pharolux::BlindnessWatch;

namespace {

// Polls in real time, because the broker link and the client's threads do not follow the
// connector's fake clock. The condition is tried before the deadline is looked at, so it runs at
// least once.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The rig base brings the SMTP server, the broker, the client and the connector with its fake
// clock. A new fixture object for each test gives each one a new mail directory, while the
// notification server stays the same for the whole program.
class Blindness : public ::testing::Test, public ConnectorRig
{
protected:
    void SetUp() override
    {
        AlarmConfiguration* settings = AlarmConfiguration::instance();
        // The configuration is one object for the whole process, so values changed by one test
        // would reach the next. They are set again here, and a test that needs others overrides
        // them before it subscribes.
        settings->setEMailNotificationTimeout(5);
        settings->setDesktopNotificationTimeout(5);
    }

    // Takes the client and the connector down while the rig's servers are still there; the rig's
    // destructor calls it once more, which then finds nothing to do.
    void TearDown() override { tearDown(); }
};

// The first subject is the beginning of the other two, so the tests compare whole subjects and do
// not search for a part.
const std::string alarmSubject = "Detector Control System Alarm";
const std::string blindSubject = "Detector Control System Alarm: alarm notifier is blind";
const std::string seeingSubject = "Detector Control System Alarm: alarm notifier sees again";

} // namespace

TEST_F(Blindness, AQuietTopicIsAnnouncedOnceAfterTheTimeoutAndItsEndOnceAMessageComes)
{
    AlarmConfiguration::instance()->setBlindnessAlertTimeout(60);
    // The alarm falls due in the very pass in which the silence does.
    AlarmConfiguration::instance()->setEMailNotificationTimeout(60);
    subscribe("failover:(" + brokerUri() + ")");
    testing::internal::CaptureStderr();

    passUntil(1029);
    publish({alarm("det:hv", "MAJOR")});
    passUntil(1089);
    EXPECT_EQ(subjects(), std::vector<std::string>{});
    EXPECT_EQ(summaries(), std::vector<std::string>{"Detector Alarm urgency 2"});

    // Sixty seconds without a message: one mail of its own, before the
    // alarm's, which goes out by itself in the next pass.
    passUntil(1091);
    ASSERT_TRUE(smtp.waitForMessages(2, 10s));
    const std::vector<Mail> sent = mails();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subject, blindSubject);
    EXPECT_NE(sent[0].body.find("the alarm notification service is blind: nothing has arrived on the alarm topic \""
                                + topic + "\" since "),
              std::string::npos)
        << sent[0].body;
    EXPECT_EQ(sent[0].body.find("det:hv"), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[1].subject, alarmSubject);
    EXPECT_NE(sent[1].body.find("triggered an alarm:\n\ndet:hv\n\nPlease remember"), std::string::npos)
        << sent[1].body;
    EXPECT_EQ(summaries(), (std::vector<std::string>{"Detector Alarm urgency 2", "Alarm notifier is blind urgency 2"}));

    // Said once, however long it lasts.
    passUntil(1300);
    EXPECT_EQ(smtp.messageFiles().size(), 2u);
    EXPECT_EQ(summaries().size(), 2u);

    // An idle message of the alarm server: it sees again.
    publish({"map:TEXT=IDLE"});
    passUntil(1301);
    ASSERT_TRUE(smtp.waitForMessages(3, 10s));
    const Mail seeing = mails().back();
    EXPECT_EQ(seeing.subject, seeingSubject);
    EXPECT_NE(seeing.body.find("the alarm notification service sees the alarms again since "), std::string::npos)
        << seeing.body;
    EXPECT_NE(seeing.body.find(": nothing arrived on the alarm topic \"" + topic + "\".\n"), std::string::npos)
        << seeing.body;
    EXPECT_EQ(summaries().back(), "Alarm notifier sees again urgency 1");
    passUntil(1340);
    EXPECT_EQ(smtp.messageFiles().size(), 3u);
    EXPECT_EQ(summaries().size(), 3u);

    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(errors, "The daemon is blind: nothing has arrived on the alarm topic \"" + topic
                                           + "\" since "),
              1)
        << errors;
    EXPECT_EQ(countOccurrences(errors, "The daemon sees the alarms again; it was blind since "), 1) << errors;
}

TEST_F(Blindness, ALinkCutWhileAnAcknowledgementIsPublishedIsAnnouncedAndItsEndWithTheKeptChanges)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    settings->setBlindnessAlertTimeout(30);
    settings->setActiveMQClientID(SharedBroker::uniqueName("pharolux-blindness"));
    settings->setActiveMQSubscriptionName("alarms");
    CuttableProxy proxy(brokerPort());
    subscribe("failover:(" + proxy.tcpUri() + ")?initialReconnectDelay=100&maxReconnectDelay=500");
    testing::internal::CaptureStderr();

    publish({alarm("det:hv", "MAJOR")});
    passUntil(1010);
    ASSERT_TRUE(smtp.waitForMessages(1, 10s));

    proxy.cut();
    ASSERT_TRUE(eventually([&] { return client->getLinkDownSince() != 0; }));
    // Message times are whole seconds, and the fake clock runs the blindness's
    // thirty seconds in a moment: the acknowledgement must arrive in a second
    // after the alarm's to be told apart from it, as it always does when the
    // timeout takes its real time.
    const long alarmArrived = client->getLastMessageTime();
    while (static_cast<long>(std::time(nullptr)) <= alarmArrived)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(JavaPeer::publish(brokerUri(), topic, {alarm("det:hv", "MAJOR_ACK")}), "");
    // Seen down from the pass at 1011 on: blind thirty seconds later.
    passUntil(1040);
    EXPECT_EQ(subjects(), std::vector<std::string>{alarmSubject});
    passUntil(1041);
    ASSERT_TRUE(smtp.waitForMessages(2, 10s));
    const Mail blind = mails().back();
    EXPECT_EQ(blind.subject, blindSubject);
    EXPECT_NE(blind.body.find("the alarm notification service is blind: its link to the message broker has been "
                              "down since "),
              std::string::npos)
        << blind.body;
    EXPECT_NE(blind.body.find("Please watch the alarms in the alarm system yourself meanwhile."), std::string::npos);
    EXPECT_EQ(connector->getNumberOfAlarms(), 1u) << "the acknowledgement has not come through yet";

    // Back: the broker hands over the acknowledgement it kept.
    proxy.restore();
    ASSERT_TRUE(eventually([&] { return client->getLinkDownSince() == 0 && connector->getNumberOfAlarms() == 0; }));
    passUntil(1042);
    ASSERT_TRUE(smtp.waitForMessages(3, 10s)) << testing::internal::GetCapturedStderr();
    const Mail seeing = mails().back();
    EXPECT_EQ(seeing.subject, seeingSubject);
    EXPECT_NE(seeing.body.find(": its link to the message broker was down.\n\nThe alarm changes that the message "
                               "broker kept for it meanwhile have been taken in"),
              std::string::npos)
        << seeing.body;
    EXPECT_EQ(summaries(), (std::vector<std::string>{"Detector Alarm urgency 2", "Alarm notifier is blind urgency 2",
                                                         "Alarm notifier sees again urgency 1"}));
    testing::internal::GetCapturedStderr();
}

// The watch alone, on the cases that the runs above do not reach.
TEST(BlindnessWatch, BeginsAndEndsOnTheseLinks)
{
    using Cause = BlindnessWatch::Cause;
    struct Look
    {
        // The time in seconds that the timeout of 10 is measured on. lastMessage is on no common
        // scale with it: a value that differs from the one before means that a message has come.
        long now;
        bool down;
        long lastMessage;
        const char* expected; // "" nothing, "blind link", "blind silence", "sees"
    };
    struct Case
    {
        const char* what;
        std::vector<Look> looks;
    };
    // The silence runs from the look at which something changed, not from the message's own time:
    // in the second case 500 first shows at 8, so the silence is due at 18. In the third the link
    // is back at 15, which makes it 25. In the flapping case each stretch of 8 seconds down stays
    // below the 10.
    const Case cases[] = {
        {"silence counts from the start",
         {{0, false, 0, ""}, {9, false, 0, ""}, {10, false, 0, "blind silence"}, {11, false, 0, ""}}},
        {"a message restarts the silence",
         {{0, false, 0, ""}, {8, false, 500, ""}, {17, false, 500, ""}, {18, false, 500, "blind silence"}}},
        {"the silence counts from the link's return, not across the time it was down",
         {{0, false, 0, ""}, {5, true, 0, ""}, {14, true, 0, ""}, {15, false, 0, ""}, {24, false, 0, ""},
          {25, false, 0, "blind silence"}}},
        {"a link down for the timeout",
         {{0, true, 0, ""}, {9, true, 0, ""}, {10, true, 0, "blind link"}, {50, true, 0, ""}}},
        {"a link back is not enough: sight needs a message over it",
         {{0, true, 0, ""}, {10, true, 0, "blind link"}, {11, false, 0, ""}, {12, false, 0, ""},
          {13, false, 700, "sees"}}},
        {"a message that came while down does not count",
         {{0, true, 0, ""}, {10, true, 0, "blind link"}, {11, true, 600, ""}, {12, false, 600, ""},
          {13, false, 601, "sees"}}},
        {"a link that flaps shorter than the timeout is not blind",
         {{0, false, 0, ""}, {1, true, 0, ""}, {9, false, 100, ""}, {10, true, 100, ""}, {18, false, 101, ""},
          {19, true, 101, ""}, {27, false, 102, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlindnessWatch watch;
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.now);
            // The second argument is the time of day that an announcement reports, kept 5000 away
            // from the first so that a mix-up of the two would show.
            const auto change = watch.step(look.now, 5000 + look.now, 10, {look.down, look.down ? 4000 : 0, look.lastMessage});
            std::string got;
            if (change)
                got = change->blind ? (change->cause == Cause::LinkDown ? "blind link" : "blind silence") : "sees";
            EXPECT_EQ(got, look.expected);
        }
    }

    // Announced before a restart: not again, and its end is.
    BlindnessWatch restored;
    // A restored blindness keeps its old beginning, 4321, which its end must report as "since".
    // The link coming back at 20 changes nothing yet; the message at 21 ends it, with 5021 as the
    // time of day.
    restored.restoreBlind(Cause::LinkDown, 4321);
    EXPECT_FALSE(restored.step(0, 5000, 10, {true, 0, 0}));
    EXPECT_FALSE(restored.step(20, 5020, 10, {false, 0, 0}));
    const auto change = restored.step(21, 5021, 10, {false, 0, 900});
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->blind);
    EXPECT_EQ(change->since, 4321);
    EXPECT_EQ(change->until, 5021);
    // A timeout of 0 begins nothing.
    BlindnessWatch off;
    EXPECT_FALSE(off.step(0, 0, 0, {true, 0, 0}));
    EXPECT_FALSE(off.step(100000, 0, 0, {true, 0, 0}));
}

int main(int argc, char** argv)
{
    // Has to come before the first test, because the rig's constructor reads the output of the
    // notification server that is started here. Without that server no test is run.
    if (ConnectorRig::setUpProcess() != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
