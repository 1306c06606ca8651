/*
 * Reads a tray item and its menu over D-Bus and clicks menu entries, as a desktop panel would.
 * Requests go through BusClient::call, which blocks until a reply, an error or the timeout;
 * property() builds on it and unwraps the value. The menu path found by readItem is what readMenu
 * and clickMenu take, and the ids from readMenu select the entry to click. Failures surface as
 * null, an empty result or false.
 */
#include "busclient.h"

namespace PharoluxTest {

BusClient::BusClient(const std::string& address)
{
    // The message bus flag makes GDBus register with the bus, which a bus requires before it
    // routes calls. A failed connection leaves the pointer null, which call() then reports.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

BusClient::~BusClient()
{
    if (connection)
        g_object_unref(connection);
}

// The caller owns the returned tuple and must unref it; null means failure. A floating parameters
// value is consumed on every path, so callers can pass g_variant_new() directly. The error text is
// optional and is left untouched on success.
GVariant* BusClient::call(const std::string& service, const std::string& path, const std::string& interface,
                          const std::string& method, GVariant* parameters, std::string* error, int timeoutMs)
{
    if (!connection) {
        // Sinking takes over the floating reference and the unref frees it, matching what the real
        // call does with its parameters.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        if (error)
            *error = "not connected";
        return nullptr;
    }
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), path.c_str(), interface.c_str(),
                                                  method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  timeoutMs, nullptr, &failure);
    if (!reply && error)
        *error = failure ? failure->message : "no reply";
    if (failure)
        g_error_free(failure);
    return reply;
}

GVariant* BusClient::property(const std::string& service, const std::string& path, const std::string& interface,
                              const std::string& name, std::string* error)
{
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface.c_str(), name.c_str()), error);
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    // "v" hands out a new reference, so the value outlives the reply and belongs to the caller.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

namespace {

const char* const itemPath = "/StatusNotifierItem";
const char* const itemInterface = "org.kde.StatusNotifierItem";

// Takes over the reference, so a property() result can be passed straight in. Null or a value of
// another type gives an empty string.
std::string stringOf(GVariant* value)
{
    if (!value)
        return std::string();
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// Walks the tree depth first, parent before children. A root 0 holding 1 and 2, where 1 holds 3,
// yields 1, 3, 2; the root itself is not listed.
void collect(GVariant* layout, std::vector<MenuEntry>& entries)
{
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    MenuEntry entry;
    entry.id = id;
    const gchar* label = nullptr;
    // "&s" borrows the text from properties, so it is copied into the entry before properties is
    // released. Without a label the entry keeps its default.
    if (g_variant_lookup(properties, "label", "&s", &label))
        entry.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled))
        entry.enabled = enabled;
    if (id != 0)
        entries.push_back(entry);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Children arrive boxed in variants; box and content are separate references, and both are
        // released.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        collect(child, entries);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

} // namespace

ItemLook readItem(BusClient& bus, const std::string& service)
{
    ItemLook look;
    look.status = stringOf(bus.property(service, itemPath, itemInterface, "Status"));
    look.menuPath = stringOf(bus.property(service, itemPath, itemInterface, "Menu"));
    if (GVariant* tip = bus.property(service, itemPath, itemInterface, "ToolTip")) {
        // g_variant_get needs a matching type, so a tooltip of another shape is skipped and
        // look.read is not set.
        if (g_variant_is_of_type(tip, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            const gchar* title = nullptr;
            const gchar* text = nullptr;
            g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
            look.toolTipTitle = title ? title : "";
            look.toolTipText = text ? text : "";
            look.read = true;
        }
        g_variant_unref(tip);
    }
    return look;
}

std::vector<MenuEntry> readMenu(BusClient& bus, const std::string& service, const std::string& menuPath)
{
    std::vector<MenuEntry> entries;
    // A panel asks before it shows the menu; the item brings it up to date then.
    if (GVariant* shown = bus.call(service, menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)))
        g_variant_unref(shown);
    // Asks from the root 0 with depth -1, meaning all levels; the empty name list requests every
    // property.
    GVariant* reply = bus.call(service, menuPath, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return entries;
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    collect(layout, entries);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// True means that the item answered the event, not that the entry's action has finished.
bool clickMenu(BusClient& bus, const std::string& service, const std::string& menuPath, int id)
{
    GVariant* reply = bus.call(service, menuPath, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

} // namespace PharoluxTest
