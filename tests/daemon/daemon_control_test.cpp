// The running daemon's face on the session bus (org.pharolux.Daemon): its
// status, the test alert through every channel and the news of a change, and
// acknowledging from the notification,
// against the real daemon with a real broker and the Java publisher,
// aiosmtpd, a notification server on a private session bus and a
// pseudo-terminal as the relay; the records of what was told on standard
// output, where no journal takes them.
#include "childprocess.h"
#include "desktopsession.h"
#include "javapeer.h"
#include "peers.h"
#include "relayline.h"
#include "sharedbroker.h"
#include "silentserver.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <gio/gio.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <tuple>

using namespace PharoluxTest;
using namespace std::chrono_literals;

namespace {

// These three make up the address under which the daemon is reached, shared by the test's own
// client, the busctl and qdbus runs and the wait for the name in startDaemon. The interface name
// also begins the error names that the refusal tests look for.
const char* const service = "org.pharolux.Daemon";
const char* const path = "/org/pharolux/Daemon";
const char* const interface = "org.pharolux.Daemon1";

std::string alarm(const std::string& pv, const std::string& severity)
{
    return "map:TEXT=STATE|NAME=epics://" + pv + "|SEVERITY=" + severity + "|STATUS=HIHI_ALARM";
}

// The test's own client of the bus, with a main context of its own for the
// signals it hears.
class BusClient
{
public:
    // Opens a connection of its own by address. The MESSAGE_BUS_CONNECTION flag makes GLib say
    // hello to the bus, without which the bus would route no calls for it.
    explicit BusClient(const std::string& address)
        : context(g_main_context_new())
    {
        // GLib delivers a signal to the context that is the thread's default when the subscription
        // is made. The private context must therefore be pushed before subscribing, and is popped
        // afterwards so that the thread is left as it was. From then on onChanged runs only while
        // this context is iterated.
        g_main_context_push_thread_default(context);
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection)
            subscription = g_dbus_connection_signal_subscribe(connection, nullptr, interface, "Changed", path,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onChanged, this,
                                                              nullptr);
        g_main_context_pop_thread_default(context);
    }
    ~BusClient()
    {
        // Order matters here: the subscription holds a plain pointer to this object, so it ends
        // first. The context is then run until nothing is pending, which lets GLib finish what it
        // queued there for the connection, and is released last.
        if (connection) {
            g_dbus_connection_signal_unsubscribe(connection, subscription);
            g_object_unref(connection);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_unref(context);
    }

    // The reply, or empty with the error's text in `error`.
    GVariant* call(const char* method, GVariant* parameters, int timeoutMs = 30000, std::string* error = nullptr)
    {
        // Blocks until the reply, an error or the timeout. A floating `parameters` is consumed by
        // the call, so callers do not release it; a reply that is returned belongs to the caller.
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, service, path, interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
        // For an error sent by the daemon, GLib puts the D-Bus error name into the message ahead
        // of the text. That is why tests can search `error` for both "Error.UnknownChannel" and
        // the sentence that follows it. The text is copied before the GError is cleared.
        if (!reply && error)
            *error = failure ? failure->message : "no reply";
        g_clear_error(&failure);
        return reply;
    }

    // Gives an empty string if the call fails, so a search for an expected line then fails in the
    // test instead of crashing it.
    std::string statusText()
    {
        GVariant* reply = call("GetStatusText", nullptr);
        if (!reply)
            return std::string();
        const gchar* text = nullptr;
        // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
        g_variant_get(reply, "(&s)", &text);
        std::string result(text);
        g_variant_unref(reply);
        return result;
    }

    // GetStatus, its dictionary.
    GVariant* status()
    {
        GVariant* reply = call("GetStatus", nullptr);
        if (!reply)
            return nullptr;
        // The reply is a tuple whose first member is the dictionary. The child holds its own
        // reference and outlives the reply; the caller has to release it.
        GVariant* dictionary = g_variant_get_child_value(reply, 0);
        g_variant_unref(reply);
        return dictionary;
    }

    using Outcome = std::tuple<std::string, std::string, std::string>;
    // Asks for a test alert through the named channels and returns one (channel, result, detail)
    // triple for each outcome, in the daemon's order. An empty list asks for every channel. A
    // refused call gives an empty vector, with the reason in `error` if one was passed.
    std::vector<Outcome> sendTest(const std::vector<std::string>& channels, std::string* error = nullptr)
    {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const std::string& channel : channels)
            g_variant_builder_add(&list, "s", channel.c_str());
        // g_variant_new takes over the builder's contents, so the builder needs no clearing. The
        // time limit is twice the usual one, because the reply carries the channels' results and
        // so waits for outside servers.
        GVariant* reply = call("SendTest", g_variant_new("(as)", &list), 60000, error);
        std::vector<Outcome> outcomes;
        if (!reply)
            return outcomes;
        GVariantIter* iterator = nullptr;
        g_variant_get(reply, "(a(sss))", &iterator);
        const gchar* channel = nullptr;
        const gchar* result = nullptr;
        const gchar* detail = nullptr;
        // The three pointers are lent by the reply and change with each round; emplace_back copies
        // them into strings. The loop frees nothing for "&s", so the iterator and the reply are
        // released once, after it.
        while (g_variant_iter_loop(iterator, "(&s&s&s)", &channel, &result, &detail))
            outcomes.emplace_back(channel, result, detail);
        g_variant_iter_free(iterator);
        g_variant_unref(reply);
        return outcomes;
    }

    // Waits for a Changed signal that names `what`.
    bool waitForChange(const std::string& what, std::chrono::milliseconds timeout)
    {
        // Signals arrive only while this loop runs the private context: each round takes in what
        // is pending without blocking, looks through all names collected so far, then sleeps 20
        // ms. A match is not removed, so a second wait for the same name succeeds at once unless
        // forgetChanges came between.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(context, FALSE)) {
            }
            for (const std::string& change : changes)
                if (change == what)
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Drops the names collected so far. Call it before the action whose signal is awaited, not
    // after, or the signal may be lost with the old ones.
    void forgetChanges() { changes.clear(); }

private:
    // One signal may name several changes; each is stored as an entry of its own. It runs inside
    // waitForChange or the destructor, on the thread that iterates the context, so `changes` needs
    // no lock.
    static void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data)
    {
        GVariantIter* iterator = nullptr;
        g_variant_get(parameters, "(as)", &iterator);
        const gchar* what = nullptr;
        while (g_variant_iter_loop(iterator, "&s", &what))
            static_cast<BusClient*>(data)->changes.push_back(what);
        g_variant_iter_free(iterator);
    }

    GMainContext* context;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::vector<std::string> changes;
};

// An absent key, or one whose value is not a string, reads as "(missing)". This keeps it apart
// from a key that is there but empty, as the check that PairRole is "" needs.
std::string lookupString(GVariant* dictionary, const char* key)
{
    const gchar* value = nullptr;
    return g_variant_lookup(dictionary, key, "&s", &value) ? std::string(value) : std::string("(missing)");
}

// A daemon with every outside part of its own: a topic on the shared broker,
// an SMTP server, a session bus with a notification server, a relay line.
class DaemonControl : public ::testing::Test
{
protected:
    // Named as the CSS alarm server names its topics: CONFIG_SERVER.
    DaemonControl()
        : configuration(SharedBroker::uniqueName("DETECTOR"))
        , topic(configuration + "_SERVER")
        , smtp(dir.file("mail"), SmtpServerProcess::Options())
        , bus(dir.path())
    {
    }

    // The notification server, which shows actions when asked to.
    void startNotificationServer(bool showsActions = false)
    {
        // The server must join the private bus, not the session bus of whoever runs the tests.
        // Waiting for "ready" ensures that it can take notifications before a daemon starts.
        ChildProcess::Options options;
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/plainnotificationserver"};
        if (showsActions)
            argv.push_back("--actions");
        notifications = std::make_unique<ChildProcess>(argv, options);
        ASSERT_TRUE(notifications->waitForOutput("ready\n", 30s)) << notifications->standardError();
    }

    // Each test also checks an orderly stop here: the raw wait status is 0 only for a normal exit
    // with code 0, not for death by signal. A test that has already stopped the daemon resets the
    // pointer, and this is then skipped.
    void TearDown() override
    {
        if (daemon) {
            daemon->sendSignal(SIGTERM);
            EXPECT_EQ(daemon->waitForExit(30s), 0) << daemon->standardError();
        }
    }

    // Writes the settings, starts the daemon and returns once it answers on the bus. `extra` holds
    // whole lines, each ending in a newline, and chooses the channels' delays; an `smtpPort` of 0
    // means the fixture's own mail server. The ASSERTs end only this method, not the test that
    // called it.
    void startDaemon(const std::string& extra, int smtpPort = 0)
    {
        // A test that needs a server with actions starts it beforehand, and that one is then kept.
        if (!notifications)
            startNotificationServer();
        TempDir::writeFile(dir.file("pharolux.ini"),
                           "[ActiveMQConnectivity]\n"
                           "ActiveMQURI=failover:(" + SharedBroker::tcpUri() + ")\n"
                           "ActiveMQTopicName=" + topic + "\n"
                           "EMailNotificationFrom=pharolux@example.org\n"
                           "EMailNotificationTo=operators@example.org\n"
                           "EMailNotificationServerName=127.0.0.1\n"
                           "EMailNotificationServerPort=" + std::to_string(smtpPort ? smtpPort : smtp.port()) + "\n"
                           "FlashLightRelaisDeviceNode=" + relay.slaveName + "\n" + extra);
        ChildProcess::Options options;
        // Settings, state and bus all lie in the test's own directory, so neither a user's files
        // nor another test's state can change the result. The C locale keeps messages in the
        // wording the tests compare.
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_STATE_HOME"] = dir.file("state");
        options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        options.setEnvironment["LC_ALL"] = "C";
        daemon = std::make_unique<ChildProcess>(std::vector<std::string>{PHAROLUX_BIN_DIR "/pharolux-daemon"},
                                                options);
        ASSERT_TRUE(daemon->waitForOutput("Starting Pharolux daemon...", 60s)) << daemon->standardError();
        ASSERT_TRUE(bus.waitForName(service, 30s)) << daemon->standardOutput() << daemon->standardError();
        ASSERT_TRUE(daemon->waitForOutput("The daemon answers on the session bus as org.pharolux.Daemon.", 10s));
        // The light is switched off at the start, where it is in use.
        const std::size_t light = extra.find("LaboratoryNotificationTimeout=");
        // The 32 characters compared are "LaboratoryNotificationTimeout=0" with its newline. With
        // "=5" they differ and the starting off command is awaited here, so that a test does not
        // later take it for the one it expects. With "=0", or without the setting, there is no
        // wait.
        if (light != std::string::npos && extra.compare(light, 32, "LaboratoryNotificationTimeout=0\n") != 0)
            relay.waitFor(RelayLine::offCommand, 10s);
    }

    // The publisher returns its error text, so an empty string means that all messages went out.
    // They are sent in the order given.
    void publish(const std::vector<std::string>& messages)
    {
        ASSERT_EQ(JavaPeer::publish(SharedBroker::tcpUri(), topic, messages), "");
    }

    // Declaration order matters: `topic` is built from `configuration`, and `smtp` and `bus` use
    // `dir`. Destruction runs the other way, so the daemon goes first and the directory last,
    // after the processes that use it.
    TempDir dir;
    const std::string configuration;
    const std::string topic;
    SmtpServerProcess smtp;
    PrivateSessionBus bus;
    RelayLine relay;
    std::unique_ptr<ChildProcess> notifications;
    std::unique_ptr<ChildProcess> daemon;
};

} // namespace

TEST_F(DaemonControl, TheStatusSaysWhatStandsWhoWasToldAndWhatWentOut)
{
    startDaemon("DesktopNotificationTimeout=1\nEMailNotificationTimeout=1\nLaboratoryNotificationTimeout=1\n");
    BusClient client(bus.address());
    EXPECT_NE(client.statusText().find("Standing alarms: 0\n"), std::string::npos) << client.statusText();

    client.forgetChanges();
    publish({alarm("det:hv", "MAJOR")});
    EXPECT_TRUE(client.waitForChange("alarms", 30s));
    ASSERT_TRUE(smtp.waitForMessages(1, 30s)) << daemon->standardError();
    ASSERT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s));
    ASSERT_EQ(relay.waitFor(RelayLine::onCommand, 10s), RelayLine::onCommand);

    // Who told of it is known once the watcher has taken the outcomes in.
    GVariant* status = nullptr;
    // Asks up to 100 times, 100 ms apart, so for about 10 s plus the calls themselves. Each round
    // releases the status before it; the last one is kept for the checks that follow. The alarm's
    // own fields must be right from the first round, only the two flags may come late.
    bool toldBoth = false;
    for (int i = 0; i < 100 && !toldBoth; ++i) {
        if (status)
            g_variant_unref(status);
        status = client.status();
        ASSERT_NE(status, nullptr);
        GVariant* alarms = g_variant_lookup_value(status, "Alarms", G_VARIANT_TYPE("a(sssxbb)"));
        ASSERT_NE(alarms, nullptr);
        ASSERT_EQ(g_variant_n_children(alarms), 1u);
        const gchar* pv = nullptr;
        const gchar* severity = nullptr;
        const gchar* alarmStatus = nullptr;
        gint64 since = 0;
        gboolean mailed = FALSE;
        gboolean shown = FALSE;
        g_variant_get_child(alarms, 0, "(&s&s&sxbb)", &pv, &severity, &alarmStatus, &since, &mailed, &shown);
        EXPECT_STREQ(pv, "det:hv");
        EXPECT_STREQ(severity, "MAJOR");
        EXPECT_STREQ(alarmStatus, "HIHI_ALARM");
        EXPECT_GT(since, 0);
        toldBoth = mailed && shown;
        g_variant_unref(alarms);
        if (!toldBoth)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(toldBoth);
    guint32 count = 0;
    ASSERT_TRUE(g_variant_lookup(status, "AlarmCount", "u", &count));
    EXPECT_EQ(count, 1u);
    gboolean linkUp = FALSE;
    ASSERT_TRUE(g_variant_lookup(status, "LinkUp", "b", &linkUp));
    EXPECT_TRUE(linkUp);
    // No pair is set up here, so the role must be present and empty.
    EXPECT_EQ(lookupString(status, "PairRole"), "");
    GVariant* channels = g_variant_lookup_value(status, "Channels", G_VARIANT_TYPE("a{sa{sv}}"));
    ASSERT_NE(channels, nullptr);
    GVariant* email = g_variant_lookup_value(channels, "email", G_VARIANT_TYPE("a{sv}"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(lookupString(email, "LastOutcome"),
              "Told: E-mail alarm \"Detector Control System Alarm\" of det:hv to operators@example.org: accepted "
              "(attempt 1).");
    GVariant* light = g_variant_lookup_value(channels, "flashlight", G_VARIANT_TYPE("a{sv}"));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(lookupString(light, "State"), "on");
    g_variant_unref(light);
    g_variant_unref(email);
    g_variant_unref(channels);
    GVariant* recent = g_variant_lookup_value(status, "Recent", G_VARIANT_TYPE("a(xsssssuasas)"));
    ASSERT_NE(recent, nullptr);
    bool mailRecord = false;
    for (gsize i = 0; i < g_variant_n_children(recent); ++i) {
        gint64 at = 0;
        const gchar* channel = nullptr;
        const gchar* kind = nullptr;
        const gchar* outcome = nullptr;
        const gchar* subject = nullptr;
        const gchar* detail = nullptr;
        guint32 attempt = 0;
        GVariant* pvs = nullptr;
        GVariant* recipients = nullptr;
        // "@as" hands out new references, unlike the lent "&s" strings, so `pvs` and `recipients`
        // are released in every round, whatever the channel.
        g_variant_get_child(recent, i, "(x&s&s&s&s&su@as@as)", &at, &channel, &kind, &outcome, &subject, &detail,
                            &attempt, &pvs, &recipients);
        // The list also holds records of other channels, in an order the test does not rely on.
        // The flag makes sure that a mail record was really found, since the checks inside would
        // otherwise pass by never running.
        if (std::string(channel) == "email" && std::string(kind) == "alarm") {
            mailRecord = true;
            EXPECT_STREQ(outcome, "accepted");
            EXPECT_EQ(attempt, 1u);
            ASSERT_EQ(g_variant_n_children(pvs), 1u);
            const gchar* first = nullptr;
            g_variant_get_child(pvs, 0, "&s", &first);
            EXPECT_STREQ(first, "det:hv");
            ASSERT_EQ(g_variant_n_children(recipients), 1u);
            g_variant_get_child(recipients, 0, "&s", &first);
            EXPECT_STREQ(first, "operators@example.org");
        }
        g_variant_unref(pvs);
        g_variant_unref(recipients);
    }
    EXPECT_TRUE(mailRecord);
    g_variant_unref(recent);
    g_variant_unref(status);

    const std::string text = client.statusText();
    EXPECT_NE(text.find("Standing alarms: 1\n  det:hv MAJOR HIHI_ALARM since "), std::string::npos) << text;
    EXPECT_NE(text.find("(e-mail: told, desktop: told)"), std::string::npos) << text;
    EXPECT_NE(text.find("Broker link: up\n"), std::string::npos) << text;

    // Outside the journal, each record is a line on standard output.
    const std::string output = daemon->standardOutput();
    EXPECT_NE(output.find(": Told: E-mail alarm \"Detector Control System Alarm\" of det:hv to operators@example.org: "
                          "accepted (attempt 1).\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(": Told: Desktop notification alarm \"Detector Alarm\" of det:hv: shown (attempt 1).\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(": Told: Flash light alarm \"Flash light on\": switched (attempt 1).\n"), std::string::npos)
        << output;

    // The tools a person has at hand.
    ChildProcess::Options options;
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // With --user, busctl takes its bus from DBUS_SESSION_BUS_ADDRESS, which leads it to the
    // private one. It prints a property as its type and value, hence "u 1" for an unsigned count
    // of one.
    ChildProcess busctl({"/usr/bin/busctl", "--user", "call", service, path, interface, "GetStatusText"}, options);
    EXPECT_EQ(busctl.waitForExit(30s), 0) << busctl.standardError();
    EXPECT_NE(busctl.standardOutput().find("det:hv MAJOR HIHI_ALARM"), std::string::npos) << busctl.standardOutput();
    ChildProcess property({"/usr/bin/busctl", "--user", "get-property", service, path, interface, "AlarmCount"},
                          options);
    EXPECT_EQ(property.waitForExit(30s), 0) << property.standardError();
    EXPECT_EQ(property.standardOutput(), "u 1\n");
    options.setEnvironment["QT_SELECT"] = "qt5";
    ChildProcess qdbus({"/usr/lib/qt5/bin/qdbus", service, path, std::string(interface) + ".GetStatusText"}, options);
    EXPECT_EQ(qdbus.waitForExit(30s), 0) << qdbus.standardError();
    EXPECT_NE(qdbus.standardOutput().find("det:hv MAJOR HIHI_ALARM"), std::string::npos) << qdbus.standardOutput();

    client.forgetChanges();
    publish({alarm("det:hv", "MAJOR_ACK")});
    EXPECT_TRUE(client.waitForChange("alarms", 30s));
    EXPECT_TRUE(client.waitForChange("flashlight", 30s));
}

TEST_F(DaemonControl, ATestAlertReachesEveryChannelAndTheLightGoesOffAgain)
{
    startDaemon("DesktopNotificationTimeout=5\nEMailNotificationTimeout=5\nLaboratoryNotificationTimeout=5\n");
    BusClient client(bus.address());
    const auto started = std::chrono::steady_clock::now();
    // No names means every channel, and the outcomes come in the fixed order e-mail, desktop,
    // flash light.
    const std::vector<BusClient::Outcome> outcomes = client.sendTest({});
    ASSERT_EQ(outcomes.size(), 3u) << daemon->standardError();
    EXPECT_EQ(outcomes[0], BusClient::Outcome("email", "ok", "accepted by the server for operators@example.org"));
    EXPECT_EQ(outcomes[1], BusClient::Outcome("desktop", "ok", "shown by the notification server"));
    EXPECT_EQ(outcomes[2],
              BusClient::Outcome("flashlight", "ok",
                                 "the relay took the command to switch on; on for 5 s, then as the alarms want it"));

    ASSERT_TRUE(smtp.waitForMessages(1, 10s));
    const QJsonObject mail = readMail(smtp.messageFiles().at(0));
    EXPECT_TRUE(mail["subject"].toString().startsWith(QStringLiteral("Detector Control System Alarm: test, no alarm (")))
        << mail["subject"].toString().toStdString();
    const QString body = mail["structure"].toObject()["body"].toString();
    EXPECT_TRUE(body.startsWith(QStringLiteral("This is a test of the alarm notification service on ")))
        << body.toStdString();
    // A test is shown with urgency 1 (normal), while a MAJOR alarm comes with 2 (critical).
    EXPECT_TRUE(notifications->waitForOutput("summary Detector Alarm test urgency 1", 10s))
        << notifications->standardOutput();
    EXPECT_TRUE(notifications->waitForOutput("notify This is a test of the alarm notification service on ", 10s));

    EXPECT_EQ(relay.waitFor(RelayLine::onCommand, 10s), RelayLine::onCommand);
    EXPECT_EQ(relay.waitFor(RelayLine::offCommand, 15s), RelayLine::offCommand);
    const auto off = std::chrono::steady_clock::now() - started;
    // The light is held for 5 s. The clock started before the request, so up to 1 s less is
    // allowed for timing and up to 7 s more for the other channels and a slow machine.
    EXPECT_GE(off, 4s);
    EXPECT_LE(off, 12s);
    EXPECT_TRUE(daemon->waitForOutput("Flash light off after the test.", 5s));

    const std::string output = daemon->standardOutput();
    EXPECT_NE(output.find("A test alert was asked for through every channel."), std::string::npos) << output;
    EXPECT_NE(output.find(": Told: E-mail test \"Detector Control System Alarm: test, no alarm ("), std::string::npos)
        << output;
    EXPECT_NE(output.find(": Told: Desktop notification test \"Detector Alarm test\": shown (attempt 1)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(": Told: Flash light test \"Flash light test\": switched (attempt 1)."), std::string::npos)
        << output;
    // A test is no alarm: the status loop still says so.
    EXPECT_TRUE(daemon->waitForOutput(": No alarms active.", 10s));
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(DaemonControl, ATestLeavesOnALightThatAnAlarmHoldsOn)
{
    startDaemon("LaboratoryNotificationTimeout=1\n");
    publish({alarm("det:hv", "MAJOR")});
    ASSERT_EQ(relay.waitFor(RelayLine::onCommand, 30s), RelayLine::onCommand);
    BusClient client(bus.address());
    const std::vector<BusClient::Outcome> outcomes = client.sendTest({"flashlight"});
    ASSERT_EQ(outcomes.size(), 1u) << daemon->standardError();
    // The detail is not compared with a fixed text, only printed on failure.
    EXPECT_EQ(std::get<1>(outcomes[0]), "ok") << std::get<2>(outcomes[0]);
    // Longer than the test holds it: no off command comes.
    EXPECT_EQ(relay.read(8s), "");
    // The 8 s of silence outlast the 5 s the test holds the light, and also rule out a second on
    // command. Only the acknowledgement below may switch it off.
    EXPECT_TRUE(daemon->waitForOutput("Flash light test over; it stays on for the alarms.", 5s));
    publish({alarm("det:hv", "MAJOR_ACK")});
    EXPECT_EQ(relay.waitFor(RelayLine::offCommand, 30s), RelayLine::offCommand);
}

TEST_F(DaemonControl, ChannelsThatAreOffAreSkippedAndUnknownOnesRefused)
{
    startDaemon("DesktopNotificationTimeout=0\nEMailNotificationTimeout=0\nLaboratoryNotificationTimeout=0\n");
    BusClient client(bus.address());
    // "email" is asked for twice but answered once, and the outcomes follow the order of asking,
    // not the fixed one used for an empty list.
    const std::vector<BusClient::Outcome> outcomes = client.sendTest({"flashlight", "email", "desktop", "email"});
    EXPECT_EQ(outcomes,
              (std::vector<BusClient::Outcome>{
                  {"flashlight", "skipped", "the flash light is off (LaboratoryNotificationTimeout is 0)"},
                  {"email", "skipped", "e-mail is off (EMailNotificationTimeout is 0)"},
                  {"desktop", "skipped", "desktop notifications are off (DesktopNotificationTimeout is 0)"}}));
    std::string error;
    // An unknown name refuses the whole call with a D-Bus error, whereas a channel that is off
    // counts as a normal outcome, "skipped".
    EXPECT_TRUE(client.sendTest({"pager"}, &error).empty());
    EXPECT_NE(error.find("org.pharolux.Daemon1.Error.UnknownChannel"), std::string::npos) << error;
    EXPECT_NE(error.find("There is no channel \"pager\""), std::string::npos) << error;
    EXPECT_EQ(smtp.messageFiles().size(), 0u);
    EXPECT_EQ(relay.read(1s), "");
}

// A test mail to a server that never answers runs into the stop: the stop
// stays bounded, and a second test meanwhile is refused.
TEST_F(DaemonControl, ATestStuckInAServerCallHoldsUpNeitherASecondAskNorTheStop)
{
    SilentServer silent;
    startDaemon("EMailNotificationTimeout=5\n", silent.port());
    BusClient client(bus.address());
    // The call blocks for as long as the mail is stuck, so it runs on a thread of its own, with a
    // client and main context of its own.
    std::thread first([this] {
        BusClient other(bus.address());
        other.sendTest({"email"});
    });
    // The second request may go out only when the first is known to be running, or it could be the
    // one accepted.
    ASSERT_TRUE(daemon->waitForOutput("A test alert was asked for through email.", 30s));
    std::this_thread::sleep_for(500ms);
    std::string error;
    EXPECT_TRUE(client.sendTest({"desktop"}, &error).empty());
    EXPECT_NE(error.find("org.pharolux.Daemon1.Error.TestRunning"), std::string::npos) << error;

    const auto stopping = std::chrono::steady_clock::now();
    daemon->sendSignal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(30s), 0) << daemon->standardError();
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 16s);
    EXPECT_NE(daemon->standardError().find("Stopping while a test alert is still stuck in a server call."),
              std::string::npos)
        << daemon->standardError();
    // The daemon has already exited, so TearDown must not signal it again. Once it has left the
    // bus, the bus answers its open call with an error; the thread's sendTest returns and the join
    // does not have to wait out the 60 s limit.
    daemon.reset();
    first.join();
}

// "Acknowledge" on the notification sends the alarm server the ACK of each
// PV listed, on its client topic; its answer, the acknowledged state, takes
// the PV off the map as from any other console.
TEST_F(DaemonControl, AcknowledgeOnTheNotificationGoesToTheAlarmServerWhoseAnswerClearsThePVs)
{
    // Started before startDaemon, which would otherwise start a server that shows no actions.
    startNotificationServer(true);
    auto alarmServer = JavaPeer::start(
        "AcknowledgingServer", {SharedBroker::tcpUri(), configuration + "_CLIENT", topic, "MAJOR"});
    ASSERT_TRUE(alarmServer->waitForOutput("ready\n", 60s)) << alarmServer->standardError();
    startDaemon("DesktopNotificationTimeout=1\nAcknowledgeFromNotification=true\n");
    BusClient client(bus.address());

    publish({alarm("det:hv", "MAJOR"), alarm("det:lv", "MINOR")});
    ASSERT_TRUE(notifications->waitForOutput(" acknowledge=Acknowledge\n", 30s)) << notifications->standardOutput();
    const std::string shown = notifications->standardOutput();
    const std::size_t at = shown.find("actions ");
    // Takes the notification's number from between "actions " (8 characters) and the next space:
    // "actions 7 acknowledge=Acknowledge" gives "7". It stays text, since busctl converts it by
    // the signature "us".
    const std::string id = shown.substr(at + 8, shown.find(' ', at + 8) - (at + 8));

    ChildProcess::Options options;
    options.setEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    ChildProcess choose({"/usr/bin/busctl", "--user", "call", "org.freedesktop.Notifications",
                         "/org/pharolux/TestNotifications", "org.pharolux.TestNotifications", "InvokeAction", "us", id,
                         "acknowledge"},
                        options);
    ASSERT_EQ(choose.waitForExit(30s), 0) << choose.standardError();

    // det:lv is the later of the two in the list, so once its ACK is seen the one for det:hv
    // should be in the output as well.
    ASSERT_TRUE(alarmServer->waitForOutput("NAME=epics://det:lv", 30s)) << alarmServer->standardOutput()
                                                                         << daemon->standardError();
    const std::string acks = alarmServer->standardOutput();
    char host[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the name is
    // terminated even if it was cut short.
    gethostname(host, sizeof host - 1);
    const std::string who = " HOST=" + std::string(host) + " NAME=epics://";
    EXPECT_NE(acks.find("ack APPLICATION-ID=Pharolux CONFIG=" + configuration + who + "det:hv TYPE=alarm USER="),
              std::string::npos)
        << acks;
    EXPECT_NE(acks.find("ack APPLICATION-ID=Pharolux CONFIG=" + configuration + who + "det:lv TYPE=alarm USER="),
              std::string::npos)
        << acks;
    // The daemon takes nothing off by itself: the server's answer does.
    ASSERT_TRUE(daemon->waitForOutput(": No alarms active.", 30s)) << daemon->standardOutput();
    EXPECT_TRUE(daemon->waitForOutput(": Told: Desktop notification acknowledgement \"Acknowledge\" of det:hv, "
                                      "det:lv: accepted (attempt 1); sent to the alarm server on "
                                          + configuration + "_CLIENT as ",
                                      10s))
        << daemon->standardOutput();
    EXPECT_EQ(daemon->standardError(), "");
    alarmServer->kill();
}

TEST_F(DaemonControl, WithoutTheSettingTheNotificationOffersNoAcknowledge)
{
    // This server does show actions, so their absence can only come from the daemon's settings.
    startNotificationServer(true);
    startDaemon("DesktopNotificationTimeout=1\n");
    publish({alarm("det:hv", "MAJOR")});
    ASSERT_TRUE(notifications->waitForOutput("summary Detector Alarm urgency 2", 30s));
    // Absence cannot be waited for: after the summary has arrived, a second is left for an action
    // line that might still follow.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(notifications->standardOutput().find("actions "), std::string::npos) << notifications->standardOutput();
}
