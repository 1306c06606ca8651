#include "childprocess.h"
#include "desktopsession.h"
#include "tempdir.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// One Notify call as dbus-monitor prints it.
struct NotifyCall
{
    std::string appName;
    std::string replacesId;
    std::string icon;
    std::string summary;
    std::string body;
    std::string urgency;
    std::string expireTimeout;
};

std::string between(const std::string& text, std::size_t& pos, const std::string& open, const std::string& close)
{
    const std::size_t start = text.find(open, pos);
    if (start == std::string::npos)
        return "<missing>";
    const std::size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return "<missing>";
    pos = end;
    return text.substr(start + open.size(), end - start - open.size());
}

std::vector<NotifyCall> notifyCalls(const std::string& monitor)
{
    // Messages start at the beginning of a line with their kind and time;
    // their arguments follow, indented (a string's own line breaks are not).
    std::vector<std::size_t> starts;
    for (const char* kind : {"method call time=", "method return time=", "signal time=", "error time="}) {
        for (std::size_t pos = monitor.find(kind); pos != std::string::npos; pos = monitor.find(kind, pos + 1)) {
            if (pos == 0 || monitor[pos - 1] == '\n')
                starts.push_back(pos);
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.push_back(monitor.size());

    std::vector<NotifyCall> calls;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const std::string message = monitor.substr(starts[i], starts[i + 1] - starts[i]);
        const std::string header = message.substr(0, message.find('\n'));
        const std::size_t member = header.find("member=");
        if (header.rfind("method call", 0) != 0 || member == std::string::npos
            || header.substr(member) != "member=Notify")
            continue;
        NotifyCall call;
        std::size_t pos = header.size();
        call.appName = between(message, pos, "\n   string \"", "\"\n   uint32 ");
        call.replacesId = between(message, pos, "\n   uint32 ", "\n");
        call.icon = between(message, pos, "\n   string \"", "\"\n   string \"");
        call.summary = between(message, pos, "\n   string \"", "\"\n   string \"");
        call.body = between(message, pos, "\n   string \"", "\"\n   array [");
        std::size_t hints = pos;
        call.urgency = between(message, hints, "string \"urgency\"\n         variant             byte ", "\n");
        const std::size_t last = message.rfind("\n   int32 ");
        if (last != std::string::npos)
            call.expireTimeout = message.substr(last + 10, message.find('\n', last + 1) - last - 10);
        calls.push_back(call);
    }
    return calls;
}

// The text a markup-reading server shows for the body; fails the test when
// the body is no valid markup.
std::string shownText(const std::string& body)
{
    GMarkupParser parser = {};
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        static_cast<std::string*>(data)->append(text, length);
    };
    std::string shown;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &shown, nullptr);
    const std::string document = "<markup>" + body + "</markup>";
    GError* error = nullptr;
    const bool valid = g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), &error)
                    && g_markup_parse_context_end_parse(context, &error);
    if (!valid) {
        ADD_FAILURE() << "body is no valid markup: " << (error ? error->message : "");
        g_clear_error(&error);
    }
    g_markup_parse_context_free(context);
    return shown;
}

// Names in ascending byte order, as the status map hands them over: markup
// characters, a valid UTF-8 name and one with a byte that is not UTF-8.
const std::vector<std::string> awkwardNames = {"DET:HV&TEMP", "DET:HV:A<B>", "DET:HV:\xc3\x84\xc3\x96", "DET:HV:\xff"};

// A private session bus with a notification server on it and dbus-monitor
// recording the notification calls.
class DesktopNotificationTest : public ::testing::Test
{
protected:
    void SetUp() override { bus = std::make_unique<PrivateSessionBus>(dir.path()); }

    void startServer(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {})
    {
        ChildProcess::Options options;
        options.setEnvironment = environment;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        options.setEnvironment["HOME"] = dir.path();
        server = std::make_unique<ChildProcess>(argv, options);
        ASSERT_TRUE(bus->waitForName("org.freedesktop.Notifications", 30s)) << server->standardError();

        monitor = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-monitor", "--address", bus->address(), "interface='org.freedesktop.Notifications'"});
        // It says goodbye to its own name once it has become a monitor.
        ASSERT_TRUE(monitor->waitForOutput("member=NameLost", 30s)) << monitor->standardError();
    }

    using Sent = ChildProcess::Outcome;

    Sent send(const std::vector<std::string>& names, const std::map<std::string, std::string>& environment,
              const std::vector<std::string>& unset = {})
    {
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/notifyprobe"};
        argv.insert(argv.end(), names.begin(), names.end());
        ChildProcess::Options options;
        options.setEnvironment = environment;
        options.unsetEnvironment = unset;
        // Far below the 25 s a bus call waits for a silent peer.
        return ChildProcess::run(argv, options, 10s);
    }

    NotifyCall sendAndCapture(const std::vector<std::string>& names)
    {
        const Sent sent = send(names, {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
        EXPECT_EQ(sent.status, 0);
        EXPECT_EQ(sent.out, "returned\nshown\n");
        EXPECT_EQ(sent.err, "");
        // The call is on the bus before the probe returned; give dbus-monitor time to print it.
        monitor->waitForOutput("   int32 ", 10s);
        const std::vector<NotifyCall> calls = notifyCalls(monitor->standardOutput());
        EXPECT_EQ(calls.size(), 1u) << monitor->standardOutput();
        return calls.empty() ? NotifyCall() : calls.front();
    }

    // A server that prints what it is sent, owning the name once this returns.
    std::unique_ptr<ChildProcess> startPlainServer(const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess::Options options;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        auto started = std::make_unique<ChildProcess>(argv, options);
        EXPECT_TRUE(started->waitForOutput("ready\n", 30s)) << started->standardError();
        return started;
    }

    // A probe that stays set up, as the daemon does, and sends on a signal.
    void startProbe(const std::vector<std::string>& names)
    {
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/notifyprobe", "--on-signal"};
        argv.insert(argv.end(), names.begin(), names.end());
        ChildProcess::Options options;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        probe = std::make_unique<ChildProcess>(argv, options);
        ASSERT_TRUE(probe->waitForOutput("ready\n", 30s)) << probe->standardError();
        probeLines = 1;
    }

    // The probe's last line once it has done what the signal asks: the
    // outcome of a notification (SIGUSR1) or of a check (SIGUSR2).
    std::string probeSays(int signalNumber)
    {
        probe->sendSignal(signalNumber);
        probeLines += signalNumber == SIGUSR1 ? 2 : 1;
        // Far below the 25 s a bus call waits for a silent peer.
        if (!probe->waitForOutput("\n", 10s, probeLines))
            return "<no answer>: " + probe->standardOutput();
        const std::string out = probe->standardOutput();
        const std::size_t start = out.rfind('\n', out.size() - 2) + 1;
        return out.substr(start, out.size() - 1 - start);
    }

    void stopProbe()
    {
        probe->sendSignal(SIGTERM);
        EXPECT_EQ(probe->waitForExit(10s), 0);
        EXPECT_EQ(probe->standardError(), "");
    }

    TempDir dir;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> monitor;
    std::unique_ptr<ChildProcess> probe;
    int probeLines = 0;
};

const std::string alarmShown = "notify Alarm on this/these PV(s):|DET:HV:A|\n";
const std::string plainServerChecked = "check OK: plain 1 by Pharolux tests; capabilities: body";

TEST_F(DesktopNotificationTest, ARealServerGetsOneCriticalLastingNotificationWithReadableNames)
{
    display = std::make_unique<VirtualDisplay>();
    startServer({"/usr/bin/dunst"}, {{"DISPLAY", display->name()}});

    const NotifyCall call = sendAndCapture(awkwardNames);
    EXPECT_EQ(call.appName, "ZEZ Odudu Duzuve");
    EXPECT_EQ(call.replacesId, "0");
    EXPECT_EQ(call.icon, "dialog-warning");
    EXPECT_EQ(call.summary, "Detector Alarm");
    EXPECT_EQ(call.urgency, "2");
    EXPECT_EQ(call.expireTimeout, "0");
    EXPECT_EQ(call.body, "Alarm on this/these PV(s):\n"
                         "DET:HV&amp;TEMP\n"
                         "DET:HV:A&lt;B&gt;\n"
                         "DET:HV:\xc3\x84\xc3\x96\n"
                         "DET:HV:\xef\xbf\xbd\n");
    EXPECT_EQ(shownText(call.body), "Alarm on this/these PV(s):\n"
                                    "DET:HV&TEMP\n"
                                    "DET:HV:A<B>\n"
                                    "DET:HV:\xc3\x84\xc3\x96\n"
                                    "DET:HV:\xef\xbf\xbd\n");
}

TEST_F(DesktopNotificationTest, AServerWithoutMarkupGetsTheNamesAsTheyAre)
{
    startServer({PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"});

    const NotifyCall call = sendAndCapture({"DET:HV&TEMP", "DET:HV:A<B>"});
    EXPECT_EQ(call.summary, "Detector Alarm");
    EXPECT_EQ(call.body, "Alarm on this/these PV(s):\nDET:HV&TEMP\nDET:HV:A<B>\n");
}

// The caller learns that it was not shown, and why, so that it can report
// and try again; the call itself writes nothing.
TEST_F(DesktopNotificationTest, WithoutServerOrBusTheCallReturnsAtOnceWithTheReasonAndWritesNothing)
{
    struct Case
    {
        std::string what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> unset;
    };
    const std::vector<Case> cases = {
        {"bus without a notification server", {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}, {}},
        {"bus address of a missing socket",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-such-bus")}}, {}},
        {"no session bus at all", {}, {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Sent sent = send({"DET:HV:A"}, c.environment, c.unset);
        EXPECT_EQ(sent.status, 0);
        const std::string notShown = "returned\nnot shown: ";
        EXPECT_EQ(sent.out.substr(0, notShown.size()), notShown) << sent.out;
        EXPECT_GT(sent.out.size(), notShown.size() + 1) << "a reason is given";
        EXPECT_EQ(sent.err, "");
    }
}

// A desktop or shell that restarts starts its notification server anew: a new
// process on the bus under a new unique name, which the next call must reach.
TEST_F(DesktopNotificationTest, AServerStartedAgainGetsTheNextNotificationWhetherOrNotACallFailedMeanwhile)
{
    auto first = startPlainServer();
    startProbe({"DET:HV:A"});
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(first->waitForOutput(alarmShown, 10s)) << first->standardOutput();

    first->kill();
    ASSERT_TRUE(bus->waitForNameGone("org.freedesktop.Notifications", 10s));
    auto second = startPlainServer();
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(second->waitForOutput(alarmShown, 10s)) << second->standardOutput();
    EXPECT_EQ(probeSays(SIGUSR2), plainServerChecked);

    second->kill();
    ASSERT_TRUE(bus->waitForNameGone("org.freedesktop.Notifications", 10s));
    const std::string whileAway = probeSays(SIGUSR1);
    EXPECT_EQ(whileAway.rfind("not shown: ", 0), 0u) << whileAway;
    const std::string checkWhileAway = probeSays(SIGUSR2);
    EXPECT_EQ(checkWhileAway, "check FAILED: no notification server answers on the session bus");
    auto third = startPlainServer();
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(third->waitForOutput(alarmShown, 10s)) << third->standardOutput();
    EXPECT_EQ(probeSays(SIGUSR2), plainServerChecked);

    stopProbe();
    EXPECT_EQ(countOccurrences(first->standardOutput(), "notify "), 1);
    EXPECT_EQ(countOccurrences(second->standardOutput(), "notify "), 1);
    EXPECT_EQ(countOccurrences(third->standardOutput(), "notify "), 1);
}

// A server that takes the name over from one that goes on running: the old one
// would still answer, but the notification belongs to the one that owns it now.
TEST_F(DesktopNotificationTest, AServerThatTakesTheNameOverGetsTheNextNotification)
{
    auto first = startPlainServer({"--replaceable"});
    startProbe({"DET:HV:A"});
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(first->waitForOutput(alarmShown, 10s)) << first->standardOutput();

    auto second = startPlainServer({"--replaceable"});
    ASSERT_TRUE(first->waitForOutput("lost\n", 10s));
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(second->waitForOutput(alarmShown, 10s)) << second->standardOutput();

    stopProbe();
    // The server answers before the probe says "shown": nothing is on its way.
    EXPECT_EQ(countOccurrences(first->standardOutput(), "notify "), 1) << first->standardOutput();
    EXPECT_EQ(countOccurrences(second->standardOutput(), "notify "), 1) << second->standardOutput();
}

// A new login can bring a new session bus on the same socket: the connection
// to the old one is closed for good, which must neither end the process nor
// keep notifications from the server on the new bus.
TEST_F(DesktopNotificationTest, ASessionBusStartedAgainOnTheSameSocketIsConnectedAnew)
{
    auto first = startPlainServer();
    startProbe({"DET:HV:A"});
    EXPECT_EQ(probeSays(SIGUSR1), "shown");

    bus->restart();
    EXPECT_NE(first->waitForExit(10s), -1) << "the server left with its bus";
    auto second = startPlainServer();
    EXPECT_EQ(probeSays(SIGUSR1), "shown");
    EXPECT_TRUE(second->waitForOutput(alarmShown, 10s)) << second->standardOutput();
    EXPECT_EQ(probeSays(SIGUSR2), plainServerChecked);
    EXPECT_TRUE(probe->running());

    stopProbe();
}

} // namespace
