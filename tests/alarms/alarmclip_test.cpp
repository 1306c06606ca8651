// The alarm clip of desktop mode as the connector drives it: only through the
// clip a host installed, which the daemon never does.

#include "alarmclip.h"
#include "alarmconfiguration.h"
#include "alarmserverconnector.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using Pharolux::AlarmClip;
using Pharolux::AlarmConfiguration;
using Pharolux::AlarmServerConnector;
using Pharolux::AlarmStatusEntry;

namespace {

// Notes every call, in order.
class RecordingClip : public AlarmClip
{
public:
    void start_internal() override { calls.push_back("start"); }
    void stop_internal() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

// Installs a clip for one test and takes it away again.
class Installed
{
public:
    explicit Installed(AlarmClip* clip) { AlarmClip::install(clip); }
    ~Installed() { AlarmClip::install(nullptr); }
};

// One pass per second of a fake clock; what the clip was told in each.
std::vector<std::string> passes(AlarmServerConnector& connector, long& clock, long from, long to,
                                const RecordingClip& clip)
{
    std::vector<std::string> seen;
    for (clock = from; clock <= to; ++clock) {
        const std::size_t before = clip.calls.size();
        connector.checkStatusMap();
        std::string pass;
        for (std::size_t n = before; n < clip.calls.size(); ++n)
            pass += (pass.empty() ? "" : "+") + clip.calls[n];
        seen.push_back(pass);
    }
    return seen;
}

} // namespace

TEST(AlarmClip, PlaysFromTheDesktopDelayUntilTheEpisodeEnds)
{
    AlarmConfiguration::instance()->setDesktopNotificationTimeout(2);
    RecordingClip clip;
    Installed installed(&clip);
    long clock = 1000;
    AlarmServerConnector connector(true, true, AlarmServerConnector::Parts::StatusMapOnly);
    connector.setClock([&clock] { return clock; });

    AlarmStatusEntry entry("det:hv:trip", "MAJOR", "HIHI_ALARM");
    connector.notifyStatusChange(entry);
    // Started on every pass from the delay on (the clip takes repeats), stopped
    // once at the first pass over the empty map.
    EXPECT_EQ(passes(connector, clock, 1000, 1003, clip), (std::vector<std::string>{"", "", "start", "start"}));
    connector.notifyStatusChange(AlarmStatusEntry("det:hv:trip", "MAJOR_ACK", "HIHI_ALARM"));
    EXPECT_EQ(passes(connector, clock, 1004, 1006, clip), (std::vector<std::string>{"stop", "", ""}));
}

TEST(AlarmClip, WithoutTheClipAskedForNothingIsPlayed)
{
    AlarmConfiguration::instance()->setDesktopNotificationTimeout(1);
    RecordingClip clip;
    Installed installed(&clip);
    struct Case
    {
        const char* what;
        bool desktopMode;
        bool beedoAlarm;
    };
    for (const Case& c : {Case{"desktop mode without the clip", true, false},
                          Case{"server mode, the daemon's", false, false}}) {
        long clock = 1000;
        AlarmServerConnector connector(c.desktopMode, c.beedoAlarm, AlarmServerConnector::Parts::StatusMapOnly);
        connector.setClock([&clock] { return clock; });
        connector.notifyStatusChange(AlarmStatusEntry("det:hv:trip", "MAJOR", "HIHI_ALARM"));
        passes(connector, clock, 1000, 1003, clip);
        connector.notifyStatusChange(AlarmStatusEntry("det:hv:trip", "MAJOR_ACK", "HIHI_ALARM"));
        passes(connector, clock, 1004, 1005, clip);
        connector.waitForNotificationThreads(std::chrono::seconds(30));
        EXPECT_TRUE(clip.calls.empty()) << c.what;
    }
}

TEST(AlarmClip, AskedForWithNoneInstalledTheConnectorRefusesToStart)
{
    // Refused before anything is built: no broker is asked.
    ASSERT_EQ(AlarmClip::installed(), nullptr);
    try {
        AlarmServerConnector connector(true, true);
        FAIL() << "built without a clip";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("AlarmClip::install"), std::string::npos) << error.what();
    }
    // A connector that only keeps the map may be built so; with no clip the
    // passes stay silent.
    long clock = 1000;
    AlarmServerConnector connector(true, true, AlarmServerConnector::Parts::StatusMapOnly);
    connector.setClock([&clock] { return clock; });
    connector.notifyStatusChange(AlarmStatusEntry("det:hv:trip", "MAJOR", "HIHI_ALARM"));
    for (clock = 1000; clock < 1005; ++clock)
        connector.checkStatusMap();
}

int main(int argc, char** argv)
{
    // A settings file of the test's own; no desktop notification reaches a
    // real session bus.
    static PharoluxTest::TempDir dir;
    setenv("PHAROLUXCONFIG", dir.file("pharolux.ini").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
