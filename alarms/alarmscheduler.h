#ifndef PHAROLUX_ALARMSCHEDULER_H
#define PHAROLUX_ALARMSCHEDULER_H

#include "alarmsettings.h"
#include "episodemailed.h"
#include "mailoutlet.h"
#include "statusmap.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Pharolux {

class DesktopOutlet;

// The alarm policy: when the desktop and the e-mail channels are due for the
// standing alarms (each entry's desktop delay, the episode's e-mail delay, a
// storm's calm), the reminders of each channel, the episode's end with its
// all-clear and the alarm clip, and what the channels' outcomes mean for the
// alarms. It runs no thread and reads no clock: the watcher calls it under
// the status map's lock (except where said) with the time of its pass.
class AlarmScheduler
{
public:
    using Lock = StatusMap::Lock;
    using Waiting = MailOutlet::Waiting;

    AlarmScheduler(StatusMap& map, MailOutlet& mail, DesktopOutlet& desktop, const AlarmSettings& settings,
                   bool desktopMode, bool beedoAlarm);

    AlarmScheduler(const AlarmScheduler&) = delete;
    AlarmScheduler& operator=(const AlarmScheduler&) = delete;

    // Takes in how the desktop show started last went.
    void takeDesktopOutcome(Lock& lock, long now);
    // Ends an episode whose alarms are all gone, or hands the PVs that have
    // fallen due and the reminders that are due to the channels.
    void checkEpisode(Lock& lock, long now, long wallNow);
    // Reminders stop at once for PVs acknowledged or cleared meanwhile.
    void withdrawReminders(Lock& lock);
    // Notes when the e-mail told of the PVs still standing in the same alarm;
    // waitingBefore is what the channel held before its step.
    void takeMailOutcome(Lock& lock, long now, std::size_t waitingBefore, const std::vector<Waiting>& delivered);
    // Notes the PVs of mails delivered for the all-clear of the episode. Off
    // the lock: the e-mail channel and that list are the watcher's alone.
    void noteMailed(std::vector<Waiting>& delivered);

    // After alarms were restored into the map: the next passes look at them
    // all and work out when reminders are due.
    void restored(const std::vector<std::string>& episodeMailed);
    // The PVs the mails of the episode told of, as they are saved.
    std::vector<std::string> episodeMailedNames() const { return mailed.names(); }
    // The desktop show under way is a reminder.
    bool showingReminder() const { return desktopShowingReminder; }

    bool mailInUse() const;
    bool desktopInUse() const;

    // A person heard the alarm clip and silenced it, without acknowledging
    // anything: it stops now and stays silent for the episode under way; the
    // next episode sounds again. Safe from any thread; the next pass takes
    // it in (an episode that has ended by then is not silenced).
    void silenceClip();
    // The clip is silenced for the episode under way. Safe from any thread.
    bool clipSilenced() const { return silenced.load(); }
    // The episode has stood for the desktop delay, at the last pass: the clip
    // sounds from then on unless silenced. Safe from any thread.
    bool alarmDue() const { return due.load(); }
    // Another program shows this desktop's notifications (a daemon in the
    // same session, on the same settings): PVs that fall due meanwhile count
    // as notified without being shown here, and no desktop reminder goes out
    // from here, so that people see one notification per alarm. Nothing is
    // written down as told by this channel. Safe from any thread.
    void setDesktopShownElsewhere(bool elsewhere) { shownElsewhere.store(elsewhere); }
    bool desktopShownElsewhere() const { return shownElsewhere.load(); }

private:
    using Standing = StatusMap::Standing;

    // Calls the function for each standing alarm marked as in the desktop
    // notification under way, and takes the marks off.
    void unmarkDesktopShow(Lock& lock, const std::function<void(Standing&)>& each);
    void prepareNotifications(Lock& lock, long now, bool desktopDue, bool emailDue);
    void prepareReminders(Lock& lock, long now);
    // Once another program no longer shows this desktop's notifications.
    void takeBackShownElsewhere(Lock& lock);
    void endEpisode(long now, long wallNow);
    static bool isDue(long now, long start, unsigned int delay);

    StatusMap& map;
    MailOutlet& mail;
    DesktopOutlet& desktop;
    const AlarmSettings settings;
    const bool desktopMode;
    const bool beedoAlarm;
    // How many standing alarms carry the mark of the desktop notification
    // under way (to be shown again if it fails), and whether it is a reminder.
    std::size_t desktopShowing = 0;
    bool desktopShowingReminder = false;
    // Reminders: no reminder of the channel is due before this time on the
    // monotonic clock (a lower bound, so that a pass need not walk the map).
    long emailReminderAt = LONG_MAX;
    long desktopReminderAt = LONG_MAX;
    // When the watcher must next look for entries not yet notified: a pass
    // over a large map with everything notified would otherwise walk it all,
    // every second, while holding back the intake. Set back by every new
    // alarm (the map's arrivals since the last walk) and every entry to be
    // told again; the desktop time holds for the delay it was worked out with.
    long desktopWalkAt = LONG_MIN;
    unsigned int desktopWalkDelay = 0;
    std::uint64_t desktopArrivalsSeen = 0;
    bool emailWalkNeeded = true;
    std::uint64_t emailArrivalsSeen = 0;
    // After a desktop notification of a storm, the next waits until then.
    long desktopCalmUntil = LONG_MIN;
    static constexpr long stormCalm = 10;
    // How many alarms had left the map when the waiting reminder was last
    // looked over.
    std::uint64_t departuresSeen = 0;
    // The PVs that mails of the current episode told of, for its all-clear.
    EpisodeMailed mailed;
    // The clip: silence asked for (by any thread), silenced for the episode
    // under way (written under the lock), and whether it is due.
    std::atomic<bool> silenceAsked{false};
    std::atomic<bool> silenced{false};
    std::atomic<bool> due{false};
    std::atomic<bool> shownElsewhere{false};
    // As the watcher last saw it.
    bool wasShownElsewhere = false;
};

} // namespace Pharolux

#endif
