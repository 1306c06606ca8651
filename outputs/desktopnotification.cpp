// libnotify's GLib headers must come before any Qt header.
#include <libnotify/notify.h>

#include "desktopnotification.h"
#include "noticetext.h"

#include <mutex>
#include <string>

namespace Pharolux {

namespace {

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
    notify_init("ZEZ Odudu Duzuve");
}

void DesktopNotification::shutdown()
{
    notify_uninit();
}

bool DesktopNotification::show(const std::vector<AlarmStatusEntry>& entries, std::string* failure)
{
    // libnotify aborts the process when used before it is set up.
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
    silenceLibnotify();
    const bool markup = serverReadsBodyMarkup();
    std::string body = "Alarm on this/these PV(s):\n";
    for (const AlarmStatusEntry& entry : entries) {
        body += markup ? escapeMarkup(entry.getPVName()) : entry.getPVName();
        body += "\n";
    }
    return showText("Detector Alarm", body, true, failure);
}

bool DesktopNotification::showReminder(const std::vector<AlarmStatusEntry>& entries, std::string* failure)
{
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
    silenceLibnotify();
    const bool markup = serverReadsBodyMarkup();
    std::string body = "Still in alarm on this/these PV(s):\n";
    for (const AlarmStatusEntry& entry : entries) {
        body += markup ? escapeMarkup(entry.getPVName()) : entry.getPVName();
        body += " (since " + NoticeText::timeText(entry.getTriggerTime()) + ")\n";
    }
    return showText("Detector Alarm reminder", body, true, failure);
}

bool DesktopNotification::showNotice(const Notice& notice, std::string* failure)
{
    if (!notify_is_initted()) {
        if (failure)
            *failure = "desktop notifications are not set up";
        return false;
    }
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
    // libnotify would only say that nothing answered; the bus tells why.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        description = std::string("no session bus: ") + (error && error->message ? error->message : "unknown reason");
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);

    const bool setUpHere = !notify_is_initted();
    if (setUpHere)
        initialise();
    silenceLibnotify();
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* protocol = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &protocol)) {
        description = "no notification server answers on the session bus";
        if (setUpHere)
            shutdown();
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
    if (setUpHere)
        shutdown();
    return true;
}

} // namespace Pharolux
