// libnotify's GLib headers must come before any Qt header.
#include <libnotify/notify.h>

#include "desktopnotification.h"

#include <mutex>
#include <string>

namespace Pharolux {

namespace {

// Without a server or a session bus libnotify warns on standard error; that
// case is ignored on purpose, so its warnings are dropped.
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

void DesktopNotification::show(const std::vector<AlarmStatusEntry>& entries)
{
    // libnotify aborts the process when used before it is set up.
    if (!notify_is_initted())
        return;
    silenceLibnotify();
    const bool markup = serverReadsBodyMarkup();
    std::string body = "Alarm on this/these PV(s):\n";
    for (const AlarmStatusEntry& entry : entries) {
        body += markup ? escapeMarkup(entry.getPVName()) : entry.getPVName();
        body += "\n";
    }
    // D-Bus carries only UTF-8: a name with other bytes would make libnotify
    // drop the whole notification.
    gchar* text = g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size()));

    NotifyNotification* notification = notify_notification_new("Detector Alarm", text, "dialog-warning");
    notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
    notify_notification_set_urgency(notification, NOTIFY_URGENCY_CRITICAL);
    // Without a server or a session bus this fails at once; there is nobody to tell.
    GError* error = nullptr;
    notify_notification_show(notification, &error);
    g_clear_error(&error);
    g_object_unref(G_OBJECT(notification));
    g_free(text);
}

} // namespace Pharolux
