#include "statekeeper.h"

#include "alarmscheduler.h"
#include "blindnessannouncer.h"
#include "alarmlink.h"
#include "desktopoutlet.h"
#include "mailoutlet.h"
#include "noticetext.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace Pharolux {

StateKeeper::StateKeeper(StatusMap& map, AlarmScheduler& scheduler, BlindnessAnnouncer& blindness, MailOutlet& mail,
                         DesktopOutlet& desktop, const AlarmSettings& settings)
    : map(map)
    , scheduler(scheduler)
    , blindness(blindness)
    , mail(mail)
    , desktop(desktop)
    , settings(settings)
{
}

StateKeeper::~StateKeeper() = default;

void StateKeeper::use(const std::string& path, bool withAlarmsToo, long now, long wallNow)
{
    withAlarms = withAlarmsToo;
    // A state without the map belongs to the topic alone.
    subscription = withAlarms
        ? StatusMapStore::subscriptionOf(settings.clientId, settings.subscriptionName, settings.topic)
        : StatusMapStore::subscriptionOf(std::string(), std::string(), settings.topic);
    store = std::make_unique<StatusMapStore>(path);
    const std::optional<StatusMapStore::Snapshot> saved = store->load(subscription);
    if (!saved)
        return;
    restore(*saved, now, wallNow);
    // Without the map, only notices are worth a word: the link's state
    // speaks for itself in the blindness watch.
    const std::size_t notices = saved->mailNotices.size() + saved->desktopNotices.size();
    std::string restored;
    if (withAlarms)
        restored = std::to_string(saved->alarms.size()) + " standing alarm(s)";
    if (notices != 0)
        restored += (restored.empty() ? "" : ", ") + std::to_string(notices) + " notice(s) not yet delivered";
    if (!restored.empty())
        std::cout << ("Alarm state saved at " + NoticeText::timeText(saved->savedAt) + " restored: " + restored + ".")
                  << std::endl;
}

void StateKeeper::restore(const StatusMapStore::Snapshot& snapshot, long now, long wallNow)
{
    // The monotonic clock starts anew: each thing keeps the age it had when it
    // was saved. The time the daemon was away does not count, since only the
    // wall clock spans it, and a wall clock that steps (NTP at boot) must
    // neither fire nor hold back a delay.
    Lock lock = map.lock();
    const long at = now;
    BlindnessWatch& watch = blindness.watch();
    if (snapshot.blind)
        watch.restoreBlind(snapshot.blindCause, snapshot.blindSince);
    if (snapshot.linkDown) {
        // The time the daemon was away counts too: it saw nothing then either.
        const long away = std::max(0L, wallNow - snapshot.savedAt);
        watch.restoreLinkDown(at, wallNow, snapshot.linkDownSince, snapshot.linkDownAge + away);
    }
    savedSelf = {snapshot.linkDown, snapshot.blind, 0};
    if (scheduler.mailInUse()) {
        std::vector<MailOutlet::KeptNotice> kept;
        for (const StatusMapStore::MailNotice& notice : snapshot.mailNotices)
            kept.push_back({notice.topic, notice.urgent ? MailOutlet::NoticeOrder::Urgent : MailOutlet::NoticeOrder::InTurn,
                            notice.age, {notice.subject, notice.text, notice.recipients}});
        if (!kept.empty())
            mail.restoreNotices(std::move(kept), at);
    }
    if (scheduler.desktopInUse()) {
        std::vector<DesktopOutlet::KeptNotice> kept;
        for (const StatusMapStore::DesktopNotice& notice : snapshot.desktopNotices)
            kept.push_back({notice.topic, {notice.summary, notice.body, notice.critical}});
        if (!kept.empty())
            desktop.restoreNotices(std::move(kept));
    }
    savedSelf.notices = noticeChanges();
    if (!withAlarms)
        return;

    for (const StatusMapStore::Alarm& alarm : snapshot.alarms) {
        StatusMap::Arrival arrival{at - alarm.age, map.nextSerial()};
        if (alarm.entry.getDesktopNotificationSent())
            arrival.desktopToldAt = at - alarm.desktopToldAge;
        if (alarm.emailToldAge != StatusMapStore::never)
            arrival.emailToldAt = at - alarm.emailToldAge;
        map.restore(alarm.entry, arrival);
    }
    if (snapshot.firstAlarmTime != LONG_MIN)
        map.setEpisode(snapshot.firstAlarmTime, at - snapshot.episodeAge);
    scheduler.restored(snapshot.episodeMailed);
    map.refreshCount();
    savedChanges = map.changeCount();
}

std::uint64_t StateKeeper::noticeChanges() const
{
    return mail.noticeChanges() + desktop.noticeChanges();
}

std::optional<StatusMapStore::Snapshot> StateKeeper::snapshotIfDue(Lock& lock, long now, long wallNow, bool always,
                                                                   const AlarmLink* savingLink)
{
    if (!store)
        return std::nullopt;
    const BlindnessWatch& watch = blindness.watch();
    const SavedSelf self{watch.isLinkDown(), watch.isBlind(), noticeChanges()};
    const bool changed = saveFailed || (withAlarms && map.changeCount() != savedChanges)
        || self.linkDown != savedSelf.linkDown || self.blind != savedSelf.blind || self.notices != savedSelf.notices;
    if (!always && !changed)
        return std::nullopt;
    const long at = now;
    // Saved at once when people were told something: a crash before the save
    // would have them told it again.
    const bool told = map.toldCount() != savedTold || self.notices != savedSelf.notices;
    if (!always && !told && lastSaveAt != LONG_MIN && at - lastSaveAt < 1)
        return std::nullopt;
    savedTold = map.toldCount();
    savedChanges = map.changeCount();
    savedSelf = self;
    lastSaveAt = at;
    // Read before the copy lets the intake in: every message up to here has
    // done what it does to the map, so the copy holds it (and perhaps some
    // of what later ones did, which they do again when the broker delivers
    // them again).
    if (savingLink)
        snapshotPosition = savingLink->getDeliveredPosition();

    StatusMapStore::Snapshot snapshot;
    snapshot.subscription = subscription;
    snapshot.savedAt = wallNow;
    snapshot.blind = watch.isBlind();
    snapshot.blindCause = watch.getCause();
    snapshot.blindSince = watch.getBlindSince();
    snapshot.linkDown = watch.isLinkDown();
    if (snapshot.linkDown) {
        snapshot.linkDownSince = watch.getLinkDownSince();
        snapshot.linkDownAge = std::max(0L, watch.linkDownFor(at));
    }
    if (!withAlarms)
        return snapshot;
    const long start = map.episodeStart();
    if (start != LONG_MIN) {
        snapshot.firstAlarmTime = map.firstAlarmTime();
        snapshot.episodeAge = std::max(0L, at - start);
    }

    snapshot.alarms.swap(spareAlarms);
    const auto age = [at](long since) { return since == LONG_MIN ? StatusMapStore::never : std::max(0L, at - since); };
    snapshot.alarms.reserve(map.size());
    snapshotSerials.clear();
    snapshotSerials.reserve(map.size());
    const bool showingReminder = scheduler.showingReminder();
    // The intake is let in as the copy goes on; what it changes behind the
    // copy counts as a change since, which the next save takes.
    map.walkLettingIntakeIn(lock, [&](const std::pair<const std::string, StatusMap::Standing>& node) {
        const StatusMap::Standing& standing = node.second;
        const AlarmStatusEntry& entry = standing.entry;
        const StatusMap::Arrival& arrival = standing.arrival;
        StatusMapStore::Alarm alarm{entry};
        alarm.age = std::max(0L, at - arrival.receivedAt);
        // A reminder under way changes nothing of what was shown first.
        if (entry.getDesktopNotificationSent() && !(arrival.inDesktopShow && !showingReminder)) {
            alarm.desktopToldAge = std::max(0L, age(arrival.desktopToldAt));
        } else {
            alarm.entry.setDesktopNotificationSent(false);
        }
        // The mail under way is taken into account by save().
        if (entry.getEmailNotificationSent())
            alarm.emailToldAge = age(arrival.emailToldAt);
        snapshot.alarms.push_back(std::move(alarm));
        snapshotSerials.push_back(arrival.serial);
        return true;
    });
    return snapshot;
}

void StateKeeper::save(StatusMapStore::Snapshot& snapshot, long now, const AlarmLink* savingLink)
{
    // Notices are the watcher's own, like the channels that hold them. The
    // age of one is counted on the monotonic clock, as it waits.
    for (MailOutlet::KeptNotice& notice : mail.keptNotices(now))
        snapshot.mailNotices.push_back({std::move(notice.topic), notice.order == MailOutlet::NoticeOrder::Urgent,
                                        notice.age, std::move(notice.notice.subject), std::move(notice.notice.text),
                                        std::move(notice.notice.recipients)});
    for (DesktopOutlet::KeptNotice& notice : desktop.keptNotices())
        snapshot.desktopNotices.push_back({std::move(notice.topic), notice.notice.critical,
                                           std::move(notice.notice.summary), std::move(notice.notice.body)});
    if (!withAlarms) {
        saveFailed = !store->save(snapshot);
        return;
    }
    // The rest comes from what is the watcher's own, off the lock. What the
    // e-mail channel still holds counts as not told: after a restart it is
    // told again. A serial names one alarm of one PV and is never given
    // twice, so the serials alone tell what the mail lists.
    std::vector<std::uint64_t> mailing = mail.tagsWaiting();
    if (!mailing.empty()) {
        std::sort(mailing.begin(), mailing.end());
        for (std::size_t i = 0; i < snapshot.alarms.size(); ++i) {
            StatusMapStore::Alarm& alarm = snapshot.alarms[i];
            if (alarm.entry.getEmailNotificationSent()
                && std::binary_search(mailing.begin(), mailing.end(), snapshotSerials[i])) {
                alarm.entry.setEmailNotificationSent(false);
                alarm.emailToldAge = StatusMapStore::never;
            }
        }
    }
    snapshot.episodeMailed = scheduler.episodeMailedNames();
    saveFailed = !store->save(snapshot);
    // What the copy holds may now be let go of by the broker.
    if (!saveFailed && savingLink)
        savingLink->acknowledgeThrough(snapshotPosition);
}

void StateKeeper::recycle(StatusMapStore::Snapshot& snapshot)
{
    spareAlarms = std::move(snapshot.alarms);
    spareAlarms.clear();
}

} // namespace Pharolux
