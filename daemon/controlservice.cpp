/*
 * Serves the daemon's status and its test alerts on the user's session bus from a thread of its
 * own. run() drives a private GLib main context there: one timer looks for a missing bus, another
 * takes the changes from the connector and emits them as signals, and incoming calls and property
 * reads reach Loop through the C callbacks. The connection, its ids and the last announced values
 * are used by that thread alone while it runs, so they have no lock. The connector must outlive
 * the service, since Loop keeps a reference to it.
 */
#include "controlservice.h"

#include "alarmserverconnector.h"
#include "statusreport.h"
#include "threadsignals.h"

#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

// Made from org.pharolux.Daemon1.xml by the build.
extern "C" const char pharoluxDaemonIntrospection[];

namespace Pharolux {

namespace {

const char* const errorUnknownChannel = "org.pharolux.Daemon1.Error.UnknownChannel";
const char* const errorTestRunning = "org.pharolux.Daemon1.Error.TestRunning";
const char* const errorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// How often a missing bus is looked for again, and the news of a change
// looked at (the watcher's passes come every second).
const guint reconnectSeconds = 5;
// With passes a second apart, four looks fall to each pass, so a change waits about a quarter of a
// second at most.
const guint changesMilliseconds = 250;

} // namespace

const char* const ControlService::busName = "org.pharolux.Daemon";
const char* const ControlService::objectPath = "/org/pharolux/Daemon";
const char* const ControlService::interfaceName = "org.pharolux.Daemon1";

// What the loop's thread works with; the callbacks of GLib get it as their data.
struct ControlService::Loop
{
    // Members are initialised in the order of their declaration, so context must stay declared
    // before mainLoop, which is made on it.
    Loop(AlarmServerConnector& connector, std::string version)
        : connector(connector)
        , version(std::move(version))
        , context(g_main_context_new())
        , mainLoop(g_main_loop_new(context, FALSE))
        , node(g_dbus_node_info_new_for_xml(pharoluxDaemonIntrospection, nullptr))
    {
    }
    // The connection is not released here: run() has called disconnect() before its thread ends.
    ~Loop()
    {
        if (node)
            g_dbus_node_info_unref(node);
        g_main_loop_unref(mainLoop);
        g_main_context_unref(context);
    }

    AlarmServerConnector& connector;
    const std::string version;
    GMainContext* const context;
    GMainLoop* const mainLoop;
    GDBusNodeInfo* const node;
    // Null while there is no bus; the reconnect timer goes by this.
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    guint owner = 0;
    gulong closedHandler = 0;
    bool nameHeld = false;
    // This flag and the next keep a lasting trouble from being logged again at every attempt.
    bool saidNoBus = false;
    bool saidNameTaken = false;
    // The properties as last announced.
    std::optional<std::uint32_t> alarmCount;
    std::optional<bool> linkUp;
    std::optional<bool> blind;
    std::optional<std::string> pairRole;

    void connect();
    void disconnect();
    void announceChanges();
    // Gives a floating reference, which the receiver takes over, or null for an unknown name.
    GVariant* property(const char* name) const;
    void call(const gchar* sender, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    bool callerIsUs(const gchar* sender) const;
    void sendTest(GVariant* parameters, GDBusMethodInvocation* invocation, const gchar* sender);
};

namespace {

// The user's session bus, as a systemd user session or the desktop gives
// it; never one started on the spot (autolaunch) for the daemon alone.
std::optional<std::string> sessionBusAddress()
{
    // An empty variable counts as unset. With XDG_RUNTIME_DIR at /run/user/1000 the second try is
    // unix:path=/run/user/1000/bus, taken only if a socket exists there.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat status{};
        if (stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return "unix:path=" + socket;
    }
    return std::nullopt;
}

void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<ControlService::Loop*>(data)->call(sender, method, parameters, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                        gpointer data)
{
    GVariant* value = static_cast<ControlService::Loop*>(data)->property(name);
    // GDBus expects the error to be set whenever the getter returns null.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

// There is no setter: the properties can only be read.
const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {nullptr}};

void onNameAcquired(GDBusConnection*, const gchar* name, gpointer data)
{
    auto* loop = static_cast<ControlService::Loop*>(data);
    loop->nameHeld = true;
    loop->saidNameTaken = false;
    std::cout << "The daemon answers on the session bus as " << name << "." << std::endl;
}

void onNameLost(GDBusConnection* connection, const gchar* name, gpointer data)
{
    // GLib calls this also when the name cannot be had at the first request. That request stays
    // queued at the bus, so onNameAcquired() follows once the holder leaves, and clears the flag.
    auto* loop = static_cast<ControlService::Loop*>(data);
    loop->nameHeld = false;
    // Without a connection the bus went; that is said where it is noticed.
    if (!connection || loop->saidNameTaken)
        return;
    loop->saidNameTaken = true;
    std::cout << "Another program holds the name " << name
              << " on the session bus; the daemon answers there once it is free." << std::endl;
}

void onClosed(GDBusConnection*, gboolean, GError*, gpointer data)
{
    auto* loop = static_cast<ControlService::Loop*>(data);
    std::cout << "The session bus has gone; the daemon looks for it again every " << reconnectSeconds << " s."
              << std::endl;
    // This sets the connection to null, which is what makes the next tick of onReconnectTimer()
    // connect again.
    loop->disconnect();
}

gboolean onReconnectTimer(gpointer data)
{
    auto* loop = static_cast<ControlService::Loop*>(data);
    if (!loop->connection)
        loop->connect();
    return G_SOURCE_CONTINUE;
}

gboolean onChangesTimer(gpointer data)
{
    static_cast<ControlService::Loop*>(data)->announceChanges();
    return G_SOURCE_CONTINUE;
}

gboolean onQuit(gpointer data)
{
    // Runs in the loop's own thread, as an idle source that is removed after this one run.
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

void attach(GSource* source, GMainContext* context, GSourceFunc function, gpointer data)
{
    g_source_set_callback(source, function, data, nullptr);
    // The context takes a reference of its own, so the one from the source's creation is given up
    // right after.
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

void ControlService::Loop::connect()
{
    // Looked up at every attempt, so a bus socket that appears later is found.
    const std::optional<std::string> address = sessionBusAddress();
    GError* error = nullptr;
    // Opening waits for the bus, which holds up only this thread. The connection is a private one,
    // not the process-wide one of g_bus_get(), so disconnect() may close it.
    if (address)
        connection = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    if (!connection) {
        // Without a session at all (a host without a desktop) there is
        // nothing to say; a bus named but not there is worth a line.
        if (address && !saidNoBus)
            std::cout << "The session bus does not answer (" << (error ? error->message : "no reason given")
                      << "); the daemon answers on it once it does." << std::endl;
        // Without an address the flag is cleared, so a bus that is named later gets its line on
        // the first failure; further failures of a named bus stay silent until a connection
        // succeeds.
        saidNoBus = address.has_value();
        g_clear_error(&error);
        return;
    }
    saidNoBus = false;
    // The daemon has to outlive its bus, so GLib must not end the process when the connection
    // closes.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call it at once.
    registration = g_dbus_connection_register_object(connection, objectPath, node->interfaces[0], &vtable, this,
                                                     nullptr, &error);
    if (registration == 0) {
        std::cerr << "The daemon's object on the session bus could not be made: "
                  << (error ? error->message : "no reason given") << std::endl;
        g_clear_error(&error);
    }
    closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(onClosed), this);
    owner = g_bus_own_name_on_connection(connection, busName, G_BUS_NAME_OWNER_FLAGS_NONE, onNameAcquired,
                                         onNameLost, this, nullptr);
}

void ControlService::Loop::disconnect()
{
    // Called from onClosed() and again at the end of run(), so it must do nothing when the
    // connection is already gone.
    if (!connection)
        return;
    if (owner != 0)
        g_bus_unown_name(owner);
    owner = 0;
    nameHeld = false;
    if (registration != 0)
        g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    // Taken off before the close below, so that closing on purpose does not come back through
    // onClosed().
    g_signal_handler_disconnect(connection, closedHandler);
    closedHandler = 0;
    // After onClosed() the connection is closed already, and only the reference is left to drop.
    if (!g_dbus_connection_is_closed(connection))
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
}

GVariant* ControlService::Loop::property(const char* name) const
{
    const std::string wanted(name);
    if (wanted == "Version")
        return g_variant_new_string(version.c_str());
    if (wanted == "AlarmCount")
        return g_variant_new_uint32(static_cast<guint32>(connector.getNumberOfAlarms()));
    const StatusBoard::View view = connector.status();
    if (wanted == "LinkUp")
        return g_variant_new_boolean(view.linkUp);
    if (wanted == "Blind")
        return g_variant_new_boolean(view.blind);
    if (wanted == "PairRole") {
        if (!view.inPair)
            return g_variant_new_string("");
        // In a pair but without a view of it, the role is given as "standing by", so the daemon
        // does not claim to lead on missing knowledge.
        const std::optional<PairLink::View> pair = connector.pairView();
        return g_variant_new_string(pair && pair->leading ? "leading" : "standing by");
    }
    return nullptr;
}

void ControlService::Loop::announceChanges()
{
    // Taken before the connection is looked at, so changes that come while there is no bus are not
    // kept here for later.
    const StatusBoard::Difference difference = connector.takeStatusChanges();
    if (!connection || !difference.any())
        return;
    GVariantBuilder what;
    g_variant_builder_init(&what, G_VARIANT_TYPE("as"));
    const std::pair<bool, const char*> parts[] = {
        {difference.alarms, "alarms"},   {difference.email, "email"},         {difference.desktop, "desktop"},
        {difference.flashLight, "flashlight"}, {difference.link, "link"}, {difference.blindness, "blindness"},
        {difference.pair, "pair"}};
    for (const auto& part : parts)
        if (part.first)
            g_variant_builder_add(&what, "s", part.second);
    // The null destination makes it a broadcast. A change of the alarms and the link, for example,
    // is sent as Changed with the list "alarms", "link".
    g_dbus_connection_emit_signal(connection, nullptr, objectPath, interfaceName, "Changed",
                                  g_variant_new("(@as)", g_variant_builder_end(&what)), nullptr);

    // The properties that changed, for those who follow them.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    // An empty last value counts as changed, so the first announcement carries all four
    // properties. Later only those that differ go out: an alarm count that goes from 2 to 3 with
    // the rest as before sends AlarmCount alone. The last values are kept across a reconnection.
    const auto follow = [&changed, &any, this](const char* name, auto& lastValue, auto value) {
        if (lastValue && *lastValue == value)
            return;
        lastValue = value;
        g_variant_builder_add(&changed, "{sv}", name, property(name));
        any = true;
    };
    const StatusBoard::View view = connector.status();
    follow("AlarmCount", alarmCount, static_cast<std::uint32_t>(connector.getNumberOfAlarms()));
    follow("LinkUp", linkUp, view.linkUp);
    follow("Blind", blind, view.blind);
    // Asked of property(), so that the rule for the role stands in one place. The floating value
    // is sunk and released below, once its string has been copied.
    GVariant* role = property("PairRole");
    follow("PairRole", pairRole, std::string(g_variant_get_string(role, nullptr)));
    g_variant_unref(g_variant_ref_sink(role));
    // The builder is ended even when nothing was added. The emission takes over the floating
    // result; without an emission it is sunk and released here.
    GVariant* properties = g_variant_builder_end(&changed);
    if (any)
        g_dbus_connection_emit_signal(connection, nullptr, objectPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(s@a{sv}@as)", interfaceName, properties,
                                                    g_variant_new_strv(nullptr, 0)),
                                      nullptr);
    else
        g_variant_unref(g_variant_ref_sink(properties));
}

bool ControlService::Loop::callerIsUs(const gchar* sender) const
{
    // A session bus admits its own user only, unless told otherwise: a test
    // alert, which mails people and switches the light, is kept to that user.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // No answer counts as a foreign user, so the test is refused.
    if (!reply)
        return false;
    guint32 user = 0;
    g_variant_get(reply, "(u)", &user);
    g_variant_unref(reply);
    return user == static_cast<guint32>(getuid());
}

void ControlService::Loop::call(const gchar* sender, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation)
{
    // Each branch has to answer the invocation, or the caller waits until its own timeout;
    // sendTest() takes over that duty for its branch.
    const std::string name(method);
    if (name == "GetStatus") {
        const StatusReport report = StatusReport::gather(connector, version);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", report.variant()));
    } else if (name == "GetStatusText") {
        const StatusReport report = StatusReport::gather(connector, version);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", report.text().c_str()));
    } else if (name == "SendTest") {
        sendTest(parameters, invocation, sender);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   ("No method " + name).c_str());
    }
}

void ControlService::Loop::sendTest(GVariant* parameters, GDBusMethodInvocation* invocation, const gchar* sender)
{
    if (!callerIsUs(sender)) {
        g_dbus_method_invocation_return_dbus_error(invocation, errorAccessDenied,
                                                   "Only the daemon's own user may ask for a test alert.");
        return;
    }
    // An empty request leaves this list empty, which the log line below words as every channel.
    std::vector<TestAlert::Channel> channels;
    std::string names;
    GVariantIter* iterator = nullptr;
    g_variant_get(parameters, "(as)", &iterator);
    const gchar* channel = nullptr;
    while (g_variant_iter_loop(iterator, "&s", &channel)) {
        const std::string asked(channel);
        if (asked == "email") {
            channels.push_back(TestAlert::Channel::EMail);
        } else if (asked == "desktop") {
            channels.push_back(TestAlert::Channel::Desktop);
        } else if (asked == "flashlight") {
            channels.push_back(TestAlert::Channel::FlashLight);
        } else {
            // The first unknown name refuses the whole request before any test is started. The
            // list is left early here, so the iterator is freed on this path too.
            g_variant_iter_free(iterator);
            g_dbus_method_invocation_return_dbus_error(
                invocation, errorUnknownChannel,
                ("There is no channel \"" + asked + "\"; the channels are email, desktop and flashlight.").c_str());
            return;
        }
        names += (names.empty() ? "" : ", ") + asked;
    }
    g_variant_iter_free(iterator);
    std::cout << "A test alert was asked for through " << (names.empty() ? std::string("every channel") : names)
              << "." << std::endl;
    // The answer goes out from the thread that ends the test; GDBus takes it
    // from any thread.
    const bool started = connector.sendTest(channels, [invocation](const std::vector<TestAlert::Outcome>& outcomes) {
        // The invocation is captured as a bare pointer: it stays valid until it is answered, and
        // answering gives it up.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sss)"));
        for (const TestAlert::Outcome& outcome : outcomes) {
            // A D-Bus string must be valid UTF-8, which the detail need not be. The builder copies
            // the repaired text, so it can be freed at once.
            gchar* detail = g_utf8_make_valid(outcome.detail.c_str(), static_cast<gssize>(outcome.detail.size()));
            g_variant_builder_add(&list, "(sss)", Telling::channelName(outcome.channel),
                                  TestAlert::resultName(outcome.result), detail);
            g_free(detail);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(sss))", g_variant_builder_end(&list)));
    });
    // If the test was not started, the callback must not run as well, since an invocation can be
    // answered only once.
    if (!started)
        g_dbus_method_invocation_return_dbus_error(invocation, errorTestRunning,
                                                   "A test alert is under way; ask again once it has ended.");
}

ControlService::ControlService(AlarmServerConnector& connector, std::string version)
    : loop(std::make_shared<Loop>(connector, std::move(version)))
{
    // The loop's thread, and GLib's own that the connection starts, leave the
    // stop signals to the main thread.
    const ThreadSignals blocked;
    // Started in the body, when loop is already built, because run() uses it at once.
    thread = std::thread([this] { run(); });
}

ControlService::~ControlService()
{
    // Quitting goes through a source in the context, not a direct call: g_main_loop_quit() ahead
    // of g_main_loop_run() would have no effect, while the source waits until the loop runs. The
    // join then makes sure that nothing in that thread uses the connector any more.
    attach(g_idle_source_new(), loop->context, onQuit, loop->mainLoop);
    if (thread.joinable())
        thread.join();
}

void ControlService::run()
{
    Loop& state = *loop;
    // GDBus delivers its callbacks to the context that is the thread's default when the object is
    // registered and the name requested, so this must come before connect().
    g_main_context_push_thread_default(state.context);
    state.connect();
    attach(g_timeout_source_new_seconds(reconnectSeconds), state.context, onReconnectTimer, &state);
    attach(g_timeout_source_new(changesMilliseconds), state.context, onChangesTimer, &state);
    g_main_loop_run(state.mainLoop);
    // Done in this thread once the loop has ended, so no callback of the loop can be under way
    // while the connection is taken down.
    state.disconnect();
    // What the disconnection still queued goes with the context's last round.
    while (g_main_context_iteration(state.context, FALSE)) {
    }
    g_main_context_pop_thread_default(state.context);
}

} // namespace Pharolux
