// libnotify's GLib headers must come before any Qt header.
#include <libnotify/notify.h>

#include "desktopnotification.h"

#include "alarmranking.h"
#include "noticetext.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

// Notifications that offer "Acknowledge", kept while the server may still
// say that it was chosen: libnotify hears it only through the object. Under
// libnotifyMutex, like everything here.
struct Offered
{
    NotifyNotification* notification;
    std::vector<std::string> pvs;
};

std::deque<Offered>& offered()
{
    static std::deque<Offered> list;
    return list;
}

// The PVs of the notifications whose "Acknowledge" was chosen, and the
// objects done with, released once libnotify has finished with them.
std::vector<std::vector<std::string>>& chosen()
{
    static std::vector<std::vector<std::string>> lists;
    return lists;
}

std::vector<NotifyNotification*>& done()
{
    static std::vector<NotifyNotification*> list;
    return list;
}

const char* const acknowledgeAction = "acknowledge";

void markDone(NotifyNotification* notification)
{
    auto& list = offered();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [notification](const Offered& each) { return each.notification == notification; });
    if (found == list.end())
        return;
    done().push_back(found->notification);
    list.erase(found);
}

void onAcknowledge(NotifyNotification* notification, char* action, gpointer)
{
    if (g_strcmp0(action, acknowledgeAction) != 0)
        return;
    for (const Offered& each : offered())
        if (each.notification == notification)
            chosen().push_back(each.pvs);
    markDone(notification);
}

void onClosed(NotifyNotification* notification, gpointer)
{
    markDone(notification);
}

void releaseDone()
{
    for (NotifyNotification* notification : std::exchange(done(), {}))
        g_object_unref(G_OBJECT(notification));
}

// Before libnotify is taken down: the objects hold on to its proxy.
void releaseOffered()
{
    for (const Offered& each : std::exchange(offered(), {}))
        done().push_back(each.notification);
    releaseDone();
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
        releaseOffered();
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

bool serverHas(const char* capability)
{
    GList* capabilities = notify_get_server_caps();
    bool has = false;
    for (GList* item = capabilities; item; item = item->next) {
        if (g_strcmp0(static_cast<const char*>(item->data), capability) == 0)
            has = true;
    }
    g_list_free_full(capabilities, g_free);
    return has;
}

// Most notification servers read the body as markup, where a raw '<' or '&'
// in a PV name would garble or drop the text.
bool serverReadsBodyMarkup()
{
    return serverHas("body-markup");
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
    releaseOffered();
    notify_uninit();
    // Signals still waiting hold on to the proxy.
    dispatchWaiting();
}

bool DesktopNotification::show(const std::vector<AlarmStatusEntry>& entries, std::string* failure,
                               bool offerAcknowledge)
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
    return showText("Detector Alarm", body, true, failure, offerAcknowledge ? &entries : nullptr);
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

bool DesktopNotification::showReminder(const std::vector<AlarmStatusEntry>& entries, std::string* failure,
                                       bool offerAcknowledge)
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
    return showText("Detector Alarm reminder", body, true, failure, offerAcknowledge ? &entries : nullptr);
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

bool DesktopNotification::showText(const char* summary, const std::string& body, bool critical, std::string* failure,
                                   const std::vector<AlarmStatusEntry>* acknowledged)
{
    // D-Bus carries only UTF-8: a text with other bytes would make libnotify
    // drop the whole notification.
    gchar* text = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));

    NotifyNotification* notification =
        notify_notification_new(summary, text, critical ? "dialog-warning" : "dialog-information");
    notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
    notify_notification_set_urgency(notification, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
    // A server that shows no actions would drop the notification's text for
    // a button it cannot show on some desktops: offered only where it can.
    const bool offering = acknowledged && serverHas("actions");
    if (offering) {
        notify_notification_add_action(notification, acknowledgeAction, "Acknowledge", onAcknowledge, nullptr,
                                       nullptr);
        g_signal_connect(notification, "closed", G_CALLBACK(onClosed), nullptr);
    }
    // Without a server or a session bus this fails at once; a server that
    // owns the name but does not answer holds it for the bus time-out (25 s).
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    if (!shown && failure)
        *failure = error && error->message ? error->message : "the notification server did not take it";
    g_clear_error(&error);
    g_free(text);
    if (!shown || !offering) {
        g_object_unref(G_OBJECT(notification));
        return shown;
    }
    std::vector<std::string> pvs;
    pvs.reserve(acknowledged->size());
    for (const AlarmStatusEntry& entry : *acknowledged)
        pvs.push_back(entry.getPVName());
    offered().push_back(Offered{notification, std::move(pvs)});
    while (offered().size() > actionsKept) {
        done().push_back(offered().front().notification);
        offered().pop_front();
    }
    releaseDone();
    return shown;
}

std::vector<std::vector<std::string>> DesktopNotification::takeAcknowledged()
{
    std::unique_lock<std::mutex> lock(libnotifyMutex, std::try_to_lock);
    if (!lock.owns_lock() || !notify_is_initted() || (offered().empty() && chosen().empty()))
        return {};
    const PushedContext pushed = pushProxyContext();
    dispatchWaiting();
    releaseDone();
    return std::exchange(chosen(), {});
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
