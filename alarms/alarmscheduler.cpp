#include "alarmscheduler.h"

#include "alarmclip.h"
#include "desktopnotification.h"
#include "desktopoutlet.h"
#include "noticetext.h"

#include <algorithm>
#include <utility>

namespace Pharolux {

AlarmScheduler::AlarmScheduler(StatusMap& map, MailOutlet& mail, DesktopOutlet& desktop,
                               const AlarmSettings& settings, bool desktopMode, bool beedoAlarm)
    : map(map)
    , mail(mail)
    , desktop(desktop)
    , settings(settings)
    , desktopMode(desktopMode)
    , beedoAlarm(beedoAlarm)
{
}

bool AlarmScheduler::isDue(long now, long start, unsigned int delay)
{
    // No episode (or an episode whose start is not visible yet) is never due.
    if (start == LONG_MIN)
        return false;
    return now >= start + static_cast<long>(delay);
}

bool AlarmScheduler::mailInUse() const
{
    return !desktopMode && settings.emailDelay != 0;
}

bool AlarmScheduler::desktopInUse() const
{
    return settings.desktopDelay != 0;
}

void AlarmScheduler::checkEpisode(Lock& lock, long now, long wallNow)
{
    AlarmClip* const clip = beedoAlarm ? AlarmClip::installed() : nullptr;
    // Asked for while no episode runs, silence silences nothing.
    const bool silenceNow = silenceAsked.exchange(false);
    if (map.empty()) {
        due.store(false);
        if (map.episodeStart() == LONG_MIN)
            return;
        endEpisode(now, wallNow);
        map.setEpisode(LONG_MIN, LONG_MIN);
        map.noteChange();
        silenced.store(false);
        if (clip)
            clip->stop_internal();
        return;
    }

    const bool desktopDue = isDue(now, map.episodeStart(), settings.desktopDelay);
    due.store(desktopDue);
    takeBackShownElsewhere(lock);
    prepareNotifications(lock, now, desktopDue, isDue(now, map.episodeStart(), settings.emailDelay));
    if (silenceNow && !silenced.exchange(true)) {
        // Again here: a pass that ran while silence was asked may have started it.
        if (clip)
            clip->stop_internal();
        map.noteChange();
    }
    if (desktopDue && clip && !silenced.load())
        clip->start_internal();
    prepareReminders(lock, now);
}

void AlarmScheduler::takeBackShownElsewhere(Lock& lock)
{
    const bool elsewhere = shownElsewhere.load();
    if (std::exchange(wasShownElsewhere, elsewhere) == elsewhere || elsewhere)
        return;
    // The other program went away, and it may have gone (killed, say) before
    // it showed what it was due to: what it was left to show is shown here
    // again, at least once rather than perhaps never.
    map.walkLettingIntakeIn(lock, [](std::pair<const std::string, Standing>& node) {
        Standing& standing = node.second;
        if (standing.entry.getDesktopNotificationSent() && standing.arrival.desktopToldAt == LONG_MIN
            && !standing.arrival.inDesktopShow)
            standing.entry.setDesktopNotificationSent(false);
        return true;
    });
    desktopWalkAt = LONG_MIN;
}

void AlarmScheduler::silenceClip()
{
    silenceAsked.store(true);
    if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
        clip->stop_internal();
}

void AlarmScheduler::takeDesktopOutcome(Lock& lock, long now)
{
    const std::optional<bool> shown = desktop.takeOutcome();
    if (!shown)
        return;
    const long told = now;
    unmarkDesktopShow(lock, [&](Standing& standing) {
        // Not shown: those of its PVs that still stand in the same alarm are
        // due again, in this very pass (a reminder stays due as it was).
        if (*shown)
            standing.arrival.desktopToldAt = told;
        else if (!desktopShowingReminder) {
            standing.entry.setDesktopNotificationSent(false);
            desktopWalkAt = LONG_MIN;
        }
    });
    // A reminder shown told of every PV told of before (none is told of
    // while one is under way): none is due before an interval from now. A
    // reminder not shown stays due as it was.
    const long next = told + static_cast<long>(settings.reminderInterval);
    if (*shown) {
        desktopReminderAt = desktopShowingReminder ? next : std::min(desktopReminderAt, next);
        map.noteTold();
    }
    desktopShowingReminder = false;
    map.noteChange();
}

void AlarmScheduler::unmarkDesktopShow(Lock& lock, const std::function<void(Standing&)>& each)
{
    // A walk over the map, which ends at the last mark.
    map.walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& standing) {
        if (desktopShowing == 0)
            return false;
        StatusMap::Arrival& arrival = standing.second.arrival;
        if (arrival.inDesktopShow) {
            arrival.inDesktopShow = false;
            --desktopShowing;
            each(standing.second);
        }
        return true;
    });
    // Marks of PVs cleared meanwhile went with them.
    desktopShowing = 0;
}

void AlarmScheduler::prepareNotifications(Lock& lock, long now, bool desktopDue, bool emailDue)
{
    const unsigned int delay = settings.desktopDelay;
    const long current = now;
    const std::uint64_t arrivals = map.arrivalCount();
    // While a notification is under way, PVs that fall due wait for its
    // outcome and go with the next one.
    const bool desktopWalk = desktopDue && delay != 0 && desktop.idle()
        && !(current < desktopWalkAt && delay == desktopWalkDelay && arrivals == desktopArrivalsSeen)
        && current >= desktopCalmUntil;
    const bool emailWalk = emailDue && !desktopMode && settings.emailDelay != 0
        && (emailWalkNeeded || arrivals != emailArrivalsSeen);
    if (!desktopWalk && !emailWalk)
        return;

    // One walk serves both channels, and entries already notified cost a
    // look at their flags only. The intake goes on meanwhile: an alarm that
    // comes behind the walk counts as an arrival for the next pass.
    if (emailWalk) {
        emailWalkNeeded = false;
        emailArrivalsSeen = arrivals;
    }
    if (desktopWalk) {
        desktopWalkAt = LONG_MAX;
        desktopArrivalsSeen = arrivals;
    }
    long nextDue = LONG_MAX;
    const bool elsewhere = shownElsewhere.load();
    std::vector<AlarmStatusEntry> shown;
    std::vector<Waiting> listed;
    map.walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& node) {
        Standing& standing = node.second;
        AlarmStatusEntry& entry = standing.entry;
        if (desktopWalk && !entry.getDesktopNotificationSent()) {
            const long dueAt = standing.arrival.receivedAt + static_cast<long>(delay);
            if (current < dueAt) {
                nextDue = std::min(nextDue, dueAt);
            } else if (elsewhere) {
                // Shown by the other program: notified, not told from here.
                entry.setDesktopNotificationSent(true);
            } else {
                entry.setDesktopNotificationSent(true);
                if (shown.empty())
                    shown.reserve(map.size()); // room for the rest at once: no copies as it grows
                shown.push_back(entry);
                standing.arrival.inDesktopShow = true;
                ++desktopShowing;
            }
        }
        // The flag says that the PV is in the e-mail channel's hands, which
        // keeps it until a server has accepted a mail that lists it.
        if (emailWalk && !entry.getEmailNotificationSent()) {
            entry.setEmailNotificationSent(true);
            if (listed.empty())
                listed.reserve(map.size());
            listed.push_back({entry, current, standing.arrival.serial});
        }
        return true;
    }, StatusMap::Fetch::Texts);

    // The walk goes by name and sees each name once.
    if (!listed.empty())
        mail.addInNameOrder(std::move(listed));
    if (!desktopWalk)
        return;
    if (desktopWalkAt != LONG_MIN)
        desktopWalkAt = nextDue;
    desktopWalkDelay = delay;
    // A storm (more PVs than a notification names) falls due over several
    // seconds: what falls due after its first notification waits a moment
    // and comes in one more, not in one a second.
    const long calmUntil = shown.size() > DesktopNotification::listLimit ? current + stormCalm : LONG_MIN;
    if (shown.empty() || desktop.start(std::move(shown))) {
        desktopCalmUntil = calmUntil;
        return;
    }
    // Not started: the next pass tries again.
    unmarkDesktopShow(lock, [](Standing& standing) { standing.entry.setDesktopNotificationSent(false); });
    desktopWalkAt = LONG_MIN;
}

void AlarmScheduler::noteMailed(std::vector<Waiting>& delivered)
{
    // Only the watcher ends an episode, so one that ran when the outcome was
    // taken in still runs. Without the all-clear nobody asks whom mails told
    // (after a storm, 100,000 names).
    if (map.episodeStart() == LONG_MIN || !settings.allClearEMail)
        delivered.clear();
    else
        mailed.add(std::move(delivered));
}

void AlarmScheduler::takeMailOutcome(Lock& lock, long now, std::size_t waitingBefore,
                                     const std::vector<Waiting>& delivered)
{
    // Mail that went out, or was given up, changes what is saved: what is
    // waiting, when PVs were told of, whom the all-clear goes to.
    if (mail.waiting() < waitingBefore || !delivered.empty())
        map.noteChange();
    if (!delivered.empty())
        map.noteTold();
    const long told = now;
    const long interval = static_cast<long>(settings.reminderInterval);
    StatusMap::Cursor cursor = map.cursor();
    for (const Waiting& item : delivered) {
        Standing* standing = map.findAhead(lock, cursor, item.entry);
        if (standing && standing->arrival.serial == item.tag) {
            standing->arrival.emailToldAt = told;
            emailReminderAt = std::min(emailReminderAt, told + interval);
        }
    }
}

void AlarmScheduler::withdrawReminders(Lock& lock)
{
    // Only an alarm that left the map can take a PV out of a reminder (one
    // raised again is a new alarm): while none leaves, a reminder that waits
    // for a server costs nothing. The reminder is in name order, so a cursor
    // that moves ahead finds its PVs in one walk.
    if ((mail.remindersWaiting() == 0 && mail.heldOver() == 0) || map.departureCount() == departuresSeen)
        return;
    departuresSeen = map.departureCount();
    StatusMap::Cursor cursor = map.cursor();
    mail.withdrawReminders([&](const std::string& name, std::uint64_t serial) {
        const Standing* standing = map.findAhead(lock, cursor, name);
        return standing && standing->arrival.serial == serial;
    });
}

void AlarmScheduler::prepareReminders(Lock& lock, long now)
{
    const long interval = static_cast<long>(settings.reminderInterval);
    if (interval == 0)
        return;
    const long at = now;
    // Due once the interval has passed since the channel last told of one of
    // the PVs; the reminder then lists every PV that the channel has told of
    // and that still stands, so that a channel reminds at most once an
    // interval, of everything it has told of.
    const bool email = mailInUse() && at >= emailReminderAt && mail.remindersWaiting() == 0;
    const bool shows = desktopInUse() && !shownElsewhere.load() && at >= desktopReminderAt && desktop.idle()
        && !desktop.noticeTurn();
    if (!email && !shows)
        return;
    // One walk makes the lists of both: an entry copied twice in a row is
    // fetched from memory once.
    std::vector<Waiting> listed;
    std::vector<AlarmStatusEntry> entries;
    long emailNext = LONG_MAX;
    long desktopNext = LONG_MAX;
    map.walkLettingIntakeIn(lock, [&](const std::pair<const std::string, Standing>& node) {
        const Standing& standing = node.second;
        const StatusMap::Arrival& arrival = standing.arrival;
        if (email && arrival.emailToldAt != LONG_MIN) {
            emailNext = std::min(emailNext, arrival.emailToldAt + interval);
            if (listed.empty())
                listed.reserve(map.size()); // room for the rest at once: no copies as it grows
            listed.push_back({standing.entry, at, arrival.serial});
        }
        if (shows && arrival.desktopToldAt != LONG_MIN) {
            desktopNext = std::min(desktopNext, arrival.desktopToldAt + interval);
            if (entries.empty())
                entries.reserve(map.size());
            entries.push_back(standing.entry);
        }
        return true;
    }, StatusMap::Fetch::Texts);

    if (email) {
        emailReminderAt = emailNext;
        // In name order, each name once: the walk's own order.
        if (emailReminderAt <= at) {
            mail.addReminder(std::move(listed));
            // It lists every PV told of, and each is told of again when it has
            // gone out (or has left): none falls due before an interval from
            // now unless a mail tells of it first, which lowers the bound.
            // Without this the next pass would make the list again only to
            // find it not due.
            emailReminderAt = at + interval;
        }
    }
    if (shows) {
        desktopReminderAt = desktopNext;
        if (desktopReminderAt <= at && desktop.startReminder(std::move(entries))) {
            // The PVs collected that still stand: only the watcher sets when a
            // channel told of a PV, and a PV raised anew has not been told of.
            map.walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& node) {
                if (node.second.arrival.desktopToldAt != LONG_MIN) {
                    node.second.arrival.inDesktopShow = true;
                    ++desktopShowing;
                }
                return true;
            });
            desktopShowingReminder = true;
        }
    }
}

void AlarmScheduler::endEpisode(long now, long wallNow)
{
    // The all-clear goes to those who got an alarm mail in the episode: one
    // that went out, or that still waits for its server and will go out
    // before the all-clear.
    EpisodeMailed told;
    told.swap(mailed);
    if (!settings.allClearEMail || !mailInUse())
        return;
    std::vector<std::string> names;
    for (const MailOutlet::Tagged& waiting : mail.waitingTags())
        names.push_back(waiting.first);
    told.addNames(names);
    if (told.empty())
        return;
    mail.addNotice(std::string(), NoticeText::allClearMail(map.firstAlarmTime(), wallNow, told.names()), now,
                   MailOutlet::NoticeOrder::InTurn);
}

void AlarmScheduler::restored(const std::vector<std::string>& episodeMailed)
{
    desktopWalkAt = LONG_MIN;
    emailWalkNeeded = true;
    mailed.addNames(episodeMailed);
    // The next passes work out when reminders are due.
    emailReminderAt = LONG_MIN;
    desktopReminderAt = LONG_MIN;
}

} // namespace Pharolux
