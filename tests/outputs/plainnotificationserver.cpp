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
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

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

guint32 lastId = 0;

void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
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
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++lastId));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

const GDBusInterfaceVTable vtable = {handleCall, nullptr, nullptr, {nullptr}};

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
    const bool replaceable = argc > 1 && std::strcmp(argv[1], "--replaceable") == 0;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Register the object before the name appears, so no call finds it missing.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return 1;
    busAcquired(connection, nullptr, node);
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
