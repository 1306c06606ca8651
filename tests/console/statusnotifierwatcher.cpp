// A status notifier watcher of the tests' own, as a desktop's panel runs one:
// it owns org.kde.StatusNotifierWatcher on the session bus, says that a host
// (a panel that shows the items) is there, and takes the items' registrations.
// Prints "ready" once it owns the name, "registered SERVICE" for each item
// that registers (SERVICE as the item gave it, or its sender's unique name
// where it gave an object path), and "unregistered SERVICE" once the owner of
// a registered item is gone from the bus.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

GDBusConnection* bus = nullptr;
std::vector<std::string> items;
// The bus watch of each item's owner.
std::map<std::string, guint> watches;

void ownerVanished(GDBusConnection*, const gchar* name, gpointer)
{
    for (auto item = items.begin(); item != items.end();) {
        if (item->compare(0, std::string(name).size(), name) == 0) {
            std::printf("unregistered %s\n", item->c_str());
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemUnregistered", g_variant_new("(s)", item->c_str()),
                                          nullptr);
            item = items.erase(item);
        } else {
            ++item;
        }
    }
    std::fflush(stdout);
}

void handleCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // An item may give its object path alone; it is then known by its sender.
        const std::string item = service && service[0] == '/' ? std::string(sender) + service : std::string(service);
        const std::string owner = service && service[0] == '/' ? std::string(sender) : item;
        items.push_back(item);
        if (!watches.count(owner))
            watches[owner] = g_bus_watch_name_on_connection(bus, owner.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                            nullptr, ownerVanished, nullptr, nullptr);
        std::printf("registered %s\n", item.c_str());
        std::fflush(stdout);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer)
{
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const std::string& item : items)
            g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

const GDBusInterfaceVTable vtable = {handleCall, getProperty, nullptr, {nullptr}};

void nameAcquired(GDBusConnection*, const gchar*, gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
}

void nameLost(GDBusConnection*, const gchar*, gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop*>(data));
}

} // namespace

int main()
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return 1;
    // The object is there before the name, so that no call finds it missing.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nameAcquired,
                                 nameLost, loop, nullptr);
    g_main_loop_run(loop);
    return 0;
}
