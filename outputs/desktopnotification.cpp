// libnotify's GLib headers must come before any Qt header.
#include <libnotify/notify.h>

#include "desktopnotification.h"

#include "alarmranking.h"
#include "noticetext.h"

#include <memory>
#include <mutex>
#include <string>

namespace Pharolux {

namespace {

const char* const applicationName = "ZEZ Odudu Duzuve";

// libnotify keeps its state in statics: one caller at a time, on any thread.
std::mutex libnotifyMutex;

// libnotify calls the server through a GDBusProxy, which follows the owner of
// org.freedesktop.Notifications through NameOwnerChanged signals. GLib hands
// those to the main context that was the thread's default when the proxy was
// made, and no main loop runs here: the proxy went on calling a server that
// had gone (ServiceUnknown), or one that had been replaced. This context is
// made the thread's default around every use of libnotify, so the proxy is
// made in it, and what waits in it is dispatched before every call. It lives
// as long as the process.
GMainContext* proxyContext()
{
    static GMainContext* const context = g_main_context_new();
    return context;
}

// Pops the proxy's context again when it goes.
using PushedContext = std::unique_ptr<GMainContext, void (*)(GMainContext*)>;

PushedContext pushProxyContext()
{
    g_main_context_push_thread_default(proxyContext());
    return PushedContext(proxyContext(), g_main_context_pop_thread_default);
}

void dispatchWaiting()
{
    // Bounded in case signals keep coming: the rest waits for the next call.
    for (int i = 0; i < 1000 && g_main_context_iteration(proxyContext(), FALSE); ++i) {
    }
}

// Gives libnotify's proxy the owner of the name as the bus has it now, before
// a call; with the proxy's context pushed and libnotify set up.
void catchUpWithBus()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return; // libnotify fails the call and says why
    // GLib raises SIGTERM when the bus closes a shared connection, from the
    // connection's main context, which can be this one: the daemon would stop.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (g_dbus_connection_is_closed(bus)) {
        // The bus itself went (it was restarted, a new login): the proxy and
        // its connection are dead for good. Once nothing holds them, the
        // next use of the bus connects anew.
        g_object_unref(bus);
        notify_uninit();
        dispatchWaiting();
        notify_init(applicationName);
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    // The bus sends a change of owner to those who watch it before it answers
    // a later call, and GLib queues signals in the order they come: once this
    // is answered, every change so far waits in the proxy's context. The bus
    // answers at once unless it hangs itself.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
    dispatchWaiting();
}

// Without a server or a session bus libnotify warns on standard error; the
// caller reports the failure in its own words, so these warnings are dropped.
void silenceLibnotify()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("libnotify", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

// Most notification servers read the body as markup, where a raw '<' or '&'
// in a PV name would garble or drop the text.
bool serverReadsBodyMarkup()
{
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* item = capabilities; item; item = item->next) {
        if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0)
            markup = true;
    }
    g_list_free_full(capabilities, g_free);
    return markup;
}

std::string escapeMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

void DesktopNotification::initialise()
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    const PushedContext pushed = pushProxyContext();
    notify_init(applicationName);
}

void DesktopNotification::shutdown()
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    const PushedContext pushed = pushProxyContext();
    notify_uninit();
    // Signals still waiting hold on to the proxy.
    dispatchWaiting();
}

bool DesktopNotification::show(const std::vector<AlarmStatusEntry>& entries, std::string* failure)
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    // libnotify aborts the process when used before it is set up.
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
    const PushedContext pushed = pushProxyContext();
    catchUpWithBus();
    silenceLibnotify();
    const bool markup = serverReadsBodyMarkup();
    std::string body = "Alarm on this/these PV(s):\n";
    for (const AlarmStatusEntry* entry : namedOf(entries)) {
        body += markup ? escapeMarkup(entry->getPVName()) : entry->getPVName();
        body += "\n";
    }
    body += moreLine(entries);
    return showText("Detector Alarm", body, true, failure);
}

std::vector<const AlarmStatusEntry*> DesktopNotification::namedOf(const std::vector<AlarmStatusEntry>& entries)
{
    std::vector<const AlarmStatusEntry*> named;
    if (entries.size() <= listLimit) {
        for (const AlarmStatusEntry& entry : entries)
            named.push_back(&entry);
        return named;
    }
    const std::vector<std::size_t> ranked = AlarmRanking::mostPressingFirst(entries);
    for (std::size_t i = 0; i < listLimit; ++i)
        named.push_back(&entries[ranked[i]]);
    return named;
}

std::string DesktopNotification::moreLine(const std::vector<AlarmStatusEntry>& entries)
{
    if (entries.size() <= listLimit)
        return std::string();
    return "... and " + std::to_string(entries.size() - listLimit) + " more PV(s) in alarm.\n";
}

bool DesktopNotification::showReminder(const std::vector<AlarmStatusEntry>& entries, std::string* failure)
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
    const PushedContext pushed = pushProxyContext();
    catchUpWithBus();
    silenceLibnotify();
    const bool markup = serverReadsBodyMarkup();
    std::string body = "Still in alarm on this/these PV(s):\n";
    for (const AlarmStatusEntry* entry : namedOf(entries)) {
        body += markup ? escapeMarkup(entry->getPVName()) : entry->getPVName();
        body += " (since " + NoticeText::timeText(entry->getTriggerTime()) + ")\n";
    }
    body += moreLine(entries);
    return showText("Detector Alarm reminder", body, true, failure);
}

bool DesktopNotification::showNotice(const Notice& notice, std::string* failure)
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
    const PushedContext pushed = pushProxyContext();
    catchUpWithBus();
    silenceLibnotify();
    const std::string body = serverReadsBodyMarkup() ? escapeMarkup(notice.body) : notice.body;
    return showText(notice.summary.c_str(), body, notice.critical, failure);
}

bool DesktopNotification::showText(const char* summary, const std::string& body, bool critical, std::string* failure)
{
    // D-Bus carries only UTF-8: a text with other bytes would make libnotify
    // drop the whole notification.
    gchar* text = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));

    NotifyNotification* notification =
        notify_notification_new(summary, text, critical ? "dialog-warning" : "dialog-information");
    notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
    notify_notification_set_urgency(notification, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
    // Without a server or a session bus this fails at once; a server that
    // owns the name but does not answer holds it for the bus time-out (25 s).
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    if (!shown && failure)
        *failure = error && error->message ? error->message : "the notification server did not take it";
    g_clear_error(&error);
    g_object_unref(G_OBJECT(notification));
    g_free(text);
    return shown;
}

bool DesktopNotification::checkServer(std::string& description)
{
    std::lock_guard<std::mutex> lock(libnotifyMutex);
    const PushedContext pushed = pushProxyContext();
    const bool setUpHere = !notify_is_initted();
    if (setUpHere)
        notify_init(applicationName);
    // Set up before, libnotify may still call a server that has gone.
    catchUpWithBus();
    silenceLibnotify();
    const bool answered = askServer(description);
    if (setUpHere) {
        notify_uninit();
        dispatchWaiting();
    }
    return answered;
}

bool DesktopNotification::askServer(std::string& description)
{
    // libnotify would only say that nothing answered; the bus tells why.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        description = std::string("no session bus: ") + (error && error->message ? error->message : "unknown reason");
        g_clear_error(&error);
        return false;
    }
    const bool closed = g_dbus_connection_is_closed(bus);
    g_object_unref(bus);
    if (closed) {
        description = "no session bus: the connection to it is closed";
        return false;
    }

    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* protocol = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &protocol)) {
        description = "no notification server answers on the session bus";
        return false;
    }
    description = std::string(name ? name : "?") + " " + (version ? version : "?") + " by " + (vendor ? vendor : "?");
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocol);

    std::string capabilities;
    GList* list = notify_get_server_caps();
    for (GList* item = list; item; item = item->next)
        capabilities += (capabilities.empty() ? "" : ", ") + std::string(static_cast<const char*>(item->data));
    g_list_free_full(list, g_free);
    description += "; capabilities: " + (capabilities.empty() ? std::string("none") : capabilities);
    return true;
}

} // namespace Pharolux
