// The alarm intake against the real broker: which messages change the status
// map and which are ignored.

#include "alarmserverconnector.h"
#include "cmsclient.h"
#include "javapeer.h"
#include "sharedbroker.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// Polls until the PV is in the map and answers false after the timeout, so that the caller decides
// what a missing entry means. Each look works on a fresh copy, so an entry that came and went
// between two looks goes unnoticed: wait for one that stays.
bool waitForEntry(Pharolux::AlarmServerConnector& connector, const std::string& pv, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (connector.getStatusMapCopy().count(pv))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

// One batch of messages goes out and the map is judged at the end, so the test relies on the
// messages being handled in the order of the list. A message that ought to be ignored shows itself
// by leaving a name too many.
TEST(CMSClient, AlarmStateMessagesFillAndEmptyTheStatusMap)
{
    const std::string broker = SharedBroker::tcpUri();
    const std::string topic = SharedBroker::uniqueName("ALARM");
    TempDir dir;
    const std::string config = dir.file("pharolux.ini");
    TempDir::writeFile(config, "[ActiveMQConnectivity]\nActiveMQURI=failover:(" + broker
                                   + ")\nActiveMQTopicName=" + topic + "\n");
    // Set before the connector and the client are made, so that the broker and the topic of this
    // test are in place whenever they look for their settings.
    setenv("PHAROLUXCONFIG", config.c_str(), 1);

    Pharolux::AlarmServerConnector connector(false, false, Pharolux::AlarmServerConnector::Parts::StatusMapOnly);
    testing::internal::CaptureStderr();
    {
        // The client lives only in this block: it is gone before the captured output is fetched,
        // so whatever it reports until its end is in the text. The connector outlives it and still
        // has the map to look at.
        Pharolux::CMSClient client(connector);
        // Starts with the separator, so it can follow a NAME or come right after TEXT=STATE, which
        // makes the message that has no NAME at all.
        const std::string items = "|SEVERITY=MAJOR|STATUS=HIHI_ALARM";
        // pv:a is raised and later cleared by OK, pv:b is raised and later acknowledged by
        // MINOR_ACK; both must be gone at the end. pv:m-clear is raised by STATE and cleared by
        // STATE_MAINTENANCE, so both kinds must act on the same entry. An empty answer from the
        // publisher is taken as success.
        ASSERT_EQ(JavaPeer::publish(broker, topic,
                                    {
                                        "map:TEXT=STATE|NAME=epics://pv:a" + items,
                                        "map:TEXT=STATE|NAME=epics://pv:b|SEVERITY=MINOR|STATUS=LOW",
                                        // Maintenance mode: raised, acknowledged and cleared as usual.
                                        "map:TEXT=STATE_MAINTENANCE|NAME=epics://pv:m" + items,
                                        "map:TEXT=STATE_MAINTENANCE|NAME=epics://pv:m-ack" + items,
                                        "map:TEXT=STATE_MAINTENANCE|NAME=epics://pv:m-ack|SEVERITY=MAJOR_ACK|STATUS=X",
                                        "map:TEXT=STATE|NAME=epics://pv:m-clear" + items,
                                        "map:TEXT=STATE_MAINTENANCE|NAME=epics://pv:m-clear|SEVERITY=OK|STATUS=NO_ALARM",
                                        "map:TEXT=IDLE_MAINTENANCE|NAME=epics://pv:idle" + items,
                                        "map:TEXT=IDLE|NAME=epics://pv:idle" + items,
                                        "map:TEXT=STATE_MAINTENANCEX|NAME=epics://pv:longer" + items,
                                        "map:TEXT=CONFIG|NAME=epics://pv:other-text" + items,
                                        "map:TEXT=state|NAME=epics://pv:lower-case" + items,
                                        "map:NAME=epics://pv:no-text" + items,
                                        "map:TEXT=STATE|NAME=epics://pv:no-status|SEVERITY=MAJOR",
                                        "map:TEXT=STATE|NAME=epics://pv:no-severity|STATUS=X",
                                        "map:TEXT=STATE" + items,
                                        "text:STATE",
                                        "bytes:STATE",
                                        "plain",
                                        // An item that is no string: reported and dropped.
                                        "map:TEXT=STATE|#NAME=epics://pv:bytes-name" + items,
                                        "map:TEXT=STATE|NAME=in epics://the middle" + items,
                                        "map:TEXT=STATE|NAME=epics://epics://twice" + items,
                                        "map:TEXT=STATE|NAME=no-scheme" + items,
                                        "map:TEXT=STATE|NAME=epics://pv:b|SEVERITY=MINOR_ACK|STATUS=LOW",
                                        "map:TEXT=STATE|NAME=epics://pv:a|SEVERITY=OK|STATUS=NO_ALARM",
                                        "map:TEXT=STATE|NAME=epics://pv:last" + items,
                                    }),
                  "");
        // The last message of the list: once its entry is there, the ones before it have had their
        // turn. It also shows that the intake goes on after the item it could not read.
        ASSERT_TRUE(waitForEntry(connector, "pv:last", 60s));
    }
    const std::string errors = testing::internal::GetCapturedStderr();

    std::vector<std::string> names;
    for (const auto& entry : connector.getStatusMapCopy())
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"epics://twice", "in the middle", "no-scheme", "pv:last", "pv:m"}));
    EXPECT_EQ(connector.getStatusMapCopy().at("pv:last").getSeverity(), "MAJOR");
    EXPECT_EQ(connector.getStatusMapCopy().at("pv:last").getStatus(), "HIHI_ALARM");
    // The NAME marked with # was sent as a byte array; the report must name both the item and its
    // type.
    EXPECT_NE(errors.find("Alarm message dropped: Item 'NAME' of type byte array cannot be read as string"),
              std::string::npos)
        << errors;
}
