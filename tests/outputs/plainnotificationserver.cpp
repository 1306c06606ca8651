// A notification server that does not read markup in the body: it advertises
// only "body". Real servers here all read markup, so this one stands in for
// the others. Prints "ready" once it owns the name, and for every
// notification it takes a line "summary " with its summary and urgency
// (0 low, 1 normal, 2 critical), then "notify " with the body (line ends
// shown as '|').
//
// With --replaceable it lets another server take the name over and takes it
// over itself from one that lets it; when it loses the name it prints "lost"
// and goes on answering calls to its unique name, as a server replaced by
// another may well do.
//
// With --actions it shows actions, as most servers do: for a notification
// that offers some it prints "actions ID KEY=LABEL ...", and a test chooses
// one as a person would with a call of its own, InvokeAction(u id, s key) of
// org.pharolux.TestNotifications on /org/pharolux/TestNotifications: the
// server then tells the notification's sender ActionInvoked and
// NotificationClosed (dismissed), as the notification server's interface
// says.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

const char* const introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

const char* const testIntrospection =
    "<node><interface name='org.pharolux.TestNotifications'>"
    "<method name='InvokeAction'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

guint32 lastId = 0;
bool actions = false;
GDBusConnection* bus = nullptr;
// Who sent each notification, for the signals about it.
std::map<guint32, std::string> senders;

void handleCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* plain[] = {"body", nullptr};
        const gchar* withActions[] = {"body", "actions", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", actions ? withActions : plain));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "plain", "Pharolux tests", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        GVariant* hints = g_variant_get_child_value(parameters, 6);
        guchar urgency = 1;
        g_variant_lookup(hints, "urgency", "y", &urgency);
        g_variant_unref(hints);
        std::printf("summary %s urgency %d\n", summary ? summary : "", urgency);
        std::printf("notify ");
        for (const gchar* c = body; c && *c; ++c)
            std::putchar(*c == '\n' ? '|' : *c);
        std::printf("\n");
        const guint32 id = ++lastId;
        senders[id] = sender ? sender : "";
        GVariant* offered = g_variant_get_child_value(parameters, 5);
        if (actions && g_variant_n_children(offered) != 0) {
            std::printf("actions %u", id);
            // Keys and labels by turns.
            for (gsize i = 0; i + 1 < g_variant_n_children(offered); i += 2) {
                const gchar* key = nullptr;
                const gchar* label = nullptr;
                g_variant_get_child(offered, i, "&s", &key);
                g_variant_get_child(offered, i + 1, "&s", &label);
                std::printf(" %s=%s", key, label);
            }
            std::printf("\n");
        }
        g_variant_unref(offered);
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

const GDBusInterfaceVTable vtable = {handleCall, nullptr, nullptr, {nullptr}};

// A person chose an action of a notification.
void handleTestCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer)
{
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    const auto found = senders.find(id);
    if (found == senders.end()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.pharolux.TestNotifications.NoSuchNotification",
                                                   "no such notification");
        return;
    }
    g_dbus_connection_emit_signal(bus, found->second.c_str(), "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key),
                                  nullptr);
    g_dbus_connection_emit_signal(bus, found->second.c_str(), "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                  nullptr);
    std::printf("invoked %u %s\n", id, key);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable testVtable = {handleTestCall, nullptr, nullptr, {nullptr}};

void busAcquired(GDBusConnection* connection, const gchar*, gpointer data)
{
    auto* node = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

void nameAcquired(GDBusConnection*, const gchar*, gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
}

void nameLost(GDBusConnection*, const gchar*, gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop*>(data));
}

void nameLostToAnother(GDBusConnection*, const gchar*, gpointer)
{
    std::printf("lost\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bool replaceable = false;
    for (int i = 1; i < argc; ++i) {
        replaceable = replaceable || std::strcmp(argv[i], "--replaceable") == 0;
        actions = actions || std::strcmp(argv[i], "--actions") == 0;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Register the object before the name appears, so no call finds it missing.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return 1;
    busAcquired(connection, nullptr, node);
    bus = connection;
    GDBusNodeInfo* testNode = g_dbus_node_info_new_for_xml(testIntrospection, nullptr);
    g_dbus_connection_register_object(connection, "/org/pharolux/TestNotifications", testNode->interfaces[0],
                                      &testVtable, nullptr, nullptr, nullptr);
    if (replaceable)
        g_bus_own_name_on_connection(
            connection, "org.freedesktop.Notifications",
            GBusNameOwnerFlags(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT | G_BUS_NAME_OWNER_FLAGS_REPLACE), nameAcquired,
            nameLostToAnother, nullptr, nullptr);
    else
        g_bus_own_name_on_connection(connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nameAcquired, nameLost, loop, nullptr);
    g_main_loop_run(loop);
    return 0;
}
