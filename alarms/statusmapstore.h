#ifndef PHAROLUX_STATUSMAPSTORE_H
#define PHAROLUX_STATUSMAPSTORE_H

#include "alarmstatusentry.h"
#include "blindnesswatch.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// The status map on disk, so that a restart under a durable subscription
// forgets no standing alarm and notifies none twice: the broker keeps the
// changes of the time in between, and they are applied on top. With or
// without one, it also keeps what a restart must not forget of the daemon
// itself: since when the link to the broker has been down, what blindness
// was announced, and the notices that no server has taken yet.
//
// One file per settings file, under the user's state directory, written
// whole to a temporary file beside it and renamed over it, so that a crash
// leaves either the old or the new state. A file that cannot be used is
// reported and set aside, never fatal.
//
// Times of the monotonic clock do not survive a restart; the file keeps how
// long each thing had lasted when it was written (ages in seconds) and the
// wall-clock times that are shown to people.
class StatusMapStore
{
public:
    static constexpr long never = -1;

    struct Alarm
    {
        AlarmStatusEntry entry;  // with its notification flags
        long age = 0;            // seconds it had stood
        long desktopToldAge = never; // seconds since the desktop last showed it
        long emailToldAge = never;   // seconds since a mail listing it was accepted
    };

    // A mail about the daemon itself (or one owed to some recipients) that
    // no server had taken yet.
    struct MailNotice
    {
        std::string topic; // empty: on no matter of its own
        bool urgent = true;
        long age = 0;      // seconds it had waited
        std::string subject;
        std::string text;
        std::vector<std::string> recipients; // empty: the configured ones
    };

    // A desktop notice not shown yet.
    struct DesktopNotice
    {
        std::string topic;
        bool critical = true;
        std::string summary;
        std::string body;
    };

    struct Snapshot
    {
        std::string subscription;       // what the state was saved for (see subscriptionOf)
        long savedAt = 0;               // wall clock
        long firstAlarmTime = LONG_MIN; // wall clock; LONG_MIN: no episode
        long episodeAge = 0;
        bool blind = false;             // a blindness was announced and has not ended
        BlindnessWatch::Cause blindCause = BlindnessWatch::Cause::LinkDown;
        long blindSince = 0;
        // The link to the broker was down when this was saved: since when
        // (wall clock), and for how many seconds it had been seen down.
        bool linkDown = false;
        long linkDownSince = 0;
        long linkDownAge = 0;
        std::vector<MailNotice> mailNotices;       // oldest first
        std::vector<DesktopNotice> desktopNotices; // oldest first
        std::vector<Alarm> alarms;      // in name order
        // PVs that mails of the episode told of (for its all-clear), in name order.
        std::vector<std::string> episodeMailed;
    };

    explicit StatusMapStore(std::string path);

    const std::string& getPath() const { return path; }

    // Where the state of the daemon that reads the given settings file goes:
    // $XDG_STATE_HOME/pharolux/ or ~/.local/state/pharolux/, under a name
    // taken from the settings file's path, so that daemons with different
    // settings files keep apart.
    static std::string defaultPath(const std::string& settingsFile);
    // The same for the desktop mode of the console on those settings (a name
    // ending in ".console.state"): a console and a daemon of one user on one
    // settings file run side by side, each with a state and a lock of its own.
    static std::string desktopModePath(const std::string& settingsFile);
    // The durable subscription a state belongs to.
    static std::string subscriptionOf(const std::string& clientId, const std::string& subscriptionName,
                                      const std::string& topic);

    // The saved state, if there is one for this subscription. A file that
    // cannot be read, or that belongs to another subscription, is reported on
    // standard error and set aside under a new name.
    std::optional<Snapshot> load(const std::string& subscription);

    // Writes the state; a failure is reported when a streak of them begins.
    bool save(const Snapshot& snapshot);

    // Removes the saved state, if any.
    void remove();

    static std::string encode(const Snapshot& snapshot);
    // Throws std::runtime_error with the reason when the text is no state.
    static Snapshot decode(const std::string& text);

private:
    void setAside(const std::string& reason);

    std::string path;
    bool failing = false;
};

} // namespace Pharolux

#endif
