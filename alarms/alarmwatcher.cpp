#include "alarmwatcher.h"

#include "alarmacknowledger.h"
#include "alarmlink.h"
#include "alarmscheduler.h"
#include "blindnessannouncer.h"
#include "desktopoutlet.h"
#include "mailoutlet.h"
#include "pairwatch.h"
#include "statekeeper.h"

#include <optional>
#include <utility>
#include <vector>

namespace Pharolux {

AlarmWatcher::AlarmWatcher(StatusMap& map, AlarmScheduler& scheduler, BlindnessAnnouncer& blindness,
                           StateKeeper& keeper, MailOutlet& mail, DesktopOutlet& desktop, Clock now,
                           Clock wallNow, bool durable, long startedAt)
    : map(map)
    , scheduler(scheduler)
    , blindness(blindness)
    , keeper(keeper)
    , mail(mail)
    , desktop(desktop)
    , now(std::move(now))
    , wallNow(std::move(wallNow))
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

void AlarmWatcher::pass()
{
    std::optional<StatusMapStore::Snapshot> snapshot;
    std::size_t waitingBefore = 0;
    long at = 0;
    long wallAt = 0;
    {
        Lock lock = map.lock();
        at = now();
        wallAt = wallNow();
        scheduler.takeDesktopOutcome(lock, at);
        checkBlindness(at, wallAt);
        if (desktop.noticeTurn())
            desktop.startNotice();
        if (intakeReady.load())
            scheduler.checkEpisode(lock, at, wallAt);
        desktop.startNotice();
        scheduler.withdrawReminders(lock);
        waitingBefore = mail.waiting();
    }
    // What a person acknowledged on the desktop goes to the alarm server,
    // whose answer takes the PVs off the map.
    if (AlarmAcknowledger* acknowledger = acknowledgements.load())
        for (std::vector<std::string>& pvs : desktop.takeAcknowledged())
            acknowledger->acknowledge(std::move(pvs));
    // Only the leader of a pair mails; what the others told leaves the lists.
    if (pair)
        pair->pass(at, wallAt);
    // Mail waiting for a server goes on being tried after the alarms are gone.
    // The channel is the watcher's alone: starting an attempt (which copies
    // every PV listed for the worker) need not hold back the intake.
    mail.pass(at);
    std::vector<MailOutlet::Waiting> delivered = mail.takeDelivered();
    // Messages that changed nothing since the last save need no save to be
    // let go of.
    std::uint64_t unchangedThrough = 0;
    const AlarmLink* saving = savingLink();
    std::size_t alarms = 0;
    std::uint64_t alarmChanges = 0;
    {
        Lock lock = map.lock();
        scheduler.takeMailOutcome(lock, at, waitingBefore, delivered);
        snapshot = keeper.snapshotIfDue(lock, at, wallAt, false, saving);
        if (saving && !snapshot && keeper.settled())
            unchangedThrough = saving->getDeliveredPosition();
        alarms = map.size();
        alarmChanges = map.arrivalCount() + map.departureCount() + map.toldCount();
    }
    if (saving && unchangedThrough != 0)
        saving->acknowledgeThrough(unchangedThrough);
    // Before the save, which writes it out.
    scheduler.noteMailed(delivered);
    // The disk is slow: written outside the lock, from a copy.
    if (snapshot) {
        keeper.save(*snapshot, at, saving);
        keeper.recycle(*snapshot);
    }
    if (onPass)
        post(at, wallAt, alarms, alarmChanges);
}

void AlarmWatcher::post(long at, long wallAt, std::size_t alarms, std::uint64_t alarmChanges)
{
    StatusBoard::View view;
    view.email = mail.state();
    view.email.inUse = scheduler.mailInUse();
    view.desktop = desktop.state();
    view.desktop.inUse = scheduler.desktopInUse();
    view.alarms = alarms;
    view.alarmChanges = alarmChanges;
    const AlarmLink* watched = watchedLink.load();
    view.linkDownSince = watched ? watched->getLinkDownSince() : startedAt;
    view.linkLost = watched && watched->isLinkLost();
    view.linkUp = watched && view.linkDownSince == 0 && !view.linkLost;
    view.alarmDue = scheduler.alarmDue();
    view.clipSilenced = scheduler.clipSilenced();
    const BlindnessWatch& watch = blindness.watch();
    view.blind = watch.isBlind();
    view.blindByLink = view.blind && watch.getCause() == BlindnessWatch::Cause::LinkDown;
    view.blindSince = view.blind ? watch.getBlindSince() : 0;
    view.inPair = pair != nullptr;
    view.pairLeading = pair && pair->leading();
    view.passAt = at;
    view.passWallAt = wallAt;
    onPass(view);
}

void AlarmWatcher::lastLook()
{
    Lock lock = map.lock();
    const long at = now();
    scheduler.takeDesktopOutcome(lock, at);
    if (checkBlindness(at, wallNow())) {
        desktop.startNotice();
        mail.pass(at);
    }
}

void AlarmWatcher::lastSave(bool desktopEnded)
{
    // What was told within the grace period is saved as told; what was not
    // is told again after a restart.
    std::optional<StatusMapStore::Snapshot> snapshot;
    std::vector<MailOutlet::Waiting> delivered = mail.takeDelivered();
    const AlarmLink* saving = savingLink();
    long at = 0;
    {
        Lock lock = map.lock();
        at = now();
        if (desktopEnded)
            scheduler.takeDesktopOutcome(lock, at);
        scheduler.takeMailOutcome(lock, at, mail.waiting(), delivered);
        snapshot = keeper.snapshotIfDue(lock, at, wallNow(), true, saving);
    }
    scheduler.noteMailed(delivered);
    if (snapshot)
        keeper.save(*snapshot, at, saving);
}

bool AlarmWatcher::checkBlindness(long at, long wallAt)
{
    if (!watchingLink)
        return false;
    const AlarmLink* link = watchedLink.load();
    // Not connected yet: down since the start.
    BlindnessWatch::LinkView view{true, startedAt, 0};
    if (link)
        view = {link->getLinkDownSince() != 0 || link->isLinkLost(), link->getLinkDownSince(),
                link->getLastMessageTime()};
    if (!blindness.check(at, wallAt, view, link ? link->isDurable() : durable))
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
