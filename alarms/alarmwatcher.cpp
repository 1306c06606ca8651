#include "alarmwatcher.h"

#include "alarmlink.h"
#include "alarmscheduler.h"
#include "blindnessannouncer.h"
#include "desktopoutlet.h"
#include "mailoutlet.h"
#include "statekeeper.h"

#include <optional>
#include <utility>
#include <vector>

namespace Pharolux {

AlarmWatcher::AlarmWatcher(StatusMap& map, AlarmScheduler& scheduler, BlindnessAnnouncer& blindness,
                           StateKeeper& keeper, MailOutlet& mail, DesktopOutlet& desktop, bool durable,
                           long startedAt)
    : map(map)
    , scheduler(scheduler)
    , blindness(blindness)
    , keeper(keeper)
    , mail(mail)
    , desktop(desktop)
    , durable(durable)
    , startedAt(startedAt)
{
}

void AlarmWatcher::watchLink(const AlarmLink* link)
{
    Lock lock = map.lock();
    watchingLink = true;
    watchedLink.store(link);
}

void AlarmWatcher::pass(long now, long wallNow)
{
    std::optional<StatusMapStore::Snapshot> snapshot;
    std::size_t waitingBefore = 0;
    {
        Lock lock = map.lock();
        scheduler.takeDesktopOutcome(lock, now);
        checkBlindness(now, wallNow);
        if (desktop.noticeTurn())
            desktop.startNotice();
        if (intakeReady.load())
            scheduler.checkEpisode(lock, now, wallNow);
        desktop.startNotice();
        scheduler.withdrawReminders(lock);
        waitingBefore = mail.waiting();
    }
    // Mail waiting for a server goes on being tried after the alarms are gone.
    // The channel is the watcher's alone: starting an attempt (which copies
    // every PV listed for the worker) need not hold back the intake.
    mail.pass(now);
    std::vector<MailOutlet::Waiting> delivered = mail.takeDelivered();
    // Messages that changed nothing since the last save need no save to be
    // let go of.
    std::uint64_t unchangedThrough = 0;
    const AlarmLink* saving = savingLink();
    {
        Lock lock = map.lock();
        scheduler.takeMailOutcome(lock, now, waitingBefore, delivered);
        snapshot = keeper.snapshotIfDue(lock, now, wallNow, false, saving);
        if (saving && !snapshot && keeper.settled())
            unchangedThrough = saving->getDeliveredPosition();
    }
    if (saving && unchangedThrough != 0)
        saving->acknowledgeThrough(unchangedThrough);
    // Before the save, which writes it out.
    scheduler.noteMailed(delivered);
    // The disk is slow: written outside the lock, from a copy.
    if (snapshot) {
        keeper.save(*snapshot, now, saving);
        keeper.recycle(*snapshot);
    }
}

void AlarmWatcher::lastLook(long now, long wallNow)
{
    Lock lock = map.lock();
    scheduler.takeDesktopOutcome(lock, now);
    if (checkBlindness(now, wallNow)) {
        desktop.startNotice();
        mail.pass(now);
    }
}

void AlarmWatcher::lastSave(long now, long wallNow, bool desktopEnded)
{
    // What was told within the grace period is saved as told; what was not
    // is told again after a restart.
    std::optional<StatusMapStore::Snapshot> snapshot;
    std::vector<MailOutlet::Waiting> delivered = mail.takeDelivered();
    const AlarmLink* saving = savingLink();
    {
        Lock lock = map.lock();
        if (desktopEnded)
            scheduler.takeDesktopOutcome(lock, now);
        scheduler.takeMailOutcome(lock, now, mail.waiting(), delivered);
        snapshot = keeper.snapshotIfDue(lock, now, wallNow, true, saving);
    }
    scheduler.noteMailed(delivered);
    if (snapshot)
        keeper.save(*snapshot, now, saving);
}

bool AlarmWatcher::checkBlindness(long now, long wallNow)
{
    if (!watchingLink)
        return false;
    const AlarmLink* link = watchedLink.load();
    // Not connected yet: down since the start.
    BlindnessWatch::LinkView view{true, startedAt, 0};
    if (link)
        view = {link->getLinkDownSince() != 0 || link->isLinkLost(), link->getLinkDownSince(),
                link->getLastMessageTime()};
    if (!blindness.check(now, wallNow, view, link ? link->isDurable() : durable))
        return false;
    map.noteChange();
    return true;
}

const AlarmLink* AlarmWatcher::savingLink() const
{
    const AlarmLink* link = watchedLink.load();
    return link && keeper.keepsAlarms() && link->acknowledgesWhenSaved() ? link : nullptr;
}

} // namespace Pharolux
