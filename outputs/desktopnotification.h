#ifndef PHAROLUX_DESKTOPNOTIFICATION_H
#define PHAROLUX_DESKTOPNOTIFICATION_H

#include "alarmstatusentry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Pharolux {

// The desktop notification of alarms, through libnotify on the session bus.
// The calls may come from any thread; they take turns. Each call first brings
// libnotify up to date with the bus, so that a notification server that was
// restarted or replaced is found again, and so is a session bus started again
// on the same address.
class DesktopNotification
{
public:
    // Sets libnotify up under the application name of the alarm notifications,
    // and releases it again; called once by the process that shows them.
    static void initialise();
    static void shutdown();

    // A notification names at most this many PVs, the most pressing first,
    // and says how many more stand: a screen holds no more.
    static constexpr std::size_t listLimit = 30;

    // Shows one critical, never-expiring notification that lists the PV names
    // (at most listLimit of them, and how many more stand).
    // Returns whether the notification server took it; when not, says why in
    // `failure` (if given) and writes nothing itself: the caller decides what
    // to report and whether to try again. Before initialise() nothing is shown.
    // With `offerAcknowledge`, a server that shows actions offers
    // "Acknowledge" on it: see takeAcknowledged().
    static bool show(const std::vector<AlarmStatusEntry>& entries, std::string* failure = nullptr,
                     bool offerAcknowledge = false);

    // The reminder of PVs still in alarm: critical and never expiring like the
    // alarm list, each PV with the time since when it has been in alarm.
    static bool showReminder(const std::vector<AlarmStatusEntry>& entries, std::string* failure = nullptr,
                             bool offerAcknowledge = false);

    // The PVs of each notification whose "Acknowledge" a person chose since
    // the last call, all of them (named or not). Takes in what the server
    // said meanwhile; returns at once, with nothing, while another call of
    // this class runs (a server that hangs holds it up to 25 s). The action
    // of a notification closed meanwhile, or of one of many before the last
    // actionsKept, is no longer heard.
    static std::vector<std::vector<std::string>> takeAcknowledged();
    static constexpr std::size_t actionsKept = 64;

    // A notification that is not the alarm list: a text about the daemon
    // itself (UTF-8). It never expires either; critical ones are shown as such.
    struct Notice
    {
        std::string summary;
        std::string body;
        bool critical = true;
    };
    static bool showNotice(const Notice& notice, std::string* failure = nullptr);

    // For a check of the settings: asks the notification server on the session
    // bus who it is and what it can do, without showing anything. Returns
    // whether one answered; `description` gets its name and capabilities, or
    // the reason. Leaves libnotify set up as it found it.
    static bool checkServer(std::string& description);

private:
    // With libnotify set up and brought up to date.
    static bool askServer(std::string& description);
    static bool showText(const char* summary, const std::string& body, bool critical, std::string* failure,
                         const std::vector<AlarmStatusEntry>* acknowledged = nullptr);
    static std::vector<const AlarmStatusEntry*> namedOf(const std::vector<AlarmStatusEntry>& entries);
    static std::string moreLine(const std::vector<AlarmStatusEntry>& entries);
};

} // namespace Pharolux

#endif
