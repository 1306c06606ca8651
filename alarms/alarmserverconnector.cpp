#include "alarmserverconnector.h"

#include "alarmclip.h"
#include "alarmconfiguration.h"
#include "desktopchannel.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "episodemailed.h"
#include "exceptionhandler.h"
#include "flashlight.h"
#include "mailchannel.h"
#include "noticetext.h"
#include "stoprequest.h"
#include "threadsignals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace Pharolux {

struct AlarmServerConnector::Delivered
{
    std::vector<MailChannel::Waiting> items;
};

namespace {

// How long an orderly stop lets an e-mail or a desktop notification under way
// finish. With a second for the threads and one for the relay, the stop stays
// within about 13 s, whatever a server does.
const std::chrono::seconds notificationGracePeriod(10);

// The notices about blindness replace each other while they wait.
const char* const blindnessTopic = "blindness";

NoticeText::Blindness noticeCause(BlindnessWatch::Cause cause)
{
    return cause == BlindnessWatch::Cause::LinkDown ? NoticeText::Blindness::LinkDown : NoticeText::Blindness::Silence;
}

} // namespace

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts)
    : desktopMode(desktopMode)
    , beedoAlarm(beedoAlarm)
    , runsThreads(parts == Parts::Everything)
    , arrivalCount(0)
    , firstAlarmTime(LONG_MIN)
    , episodeStart(LONG_MIN)
    , numberOfAlarms(0)
    , mailChannel(std::make_unique<MailChannel>())
    , desktopChannel(std::make_unique<DesktopChannel>())
    , watcherWakeup(std::make_shared<Wakeup>())
    , episodeMailed(std::make_unique<EpisodeMailed>())
    , watchedLink(nullptr)
    , watchingLink(false)
    , durable(false)
    , startedAt(static_cast<long>(std::time(nullptr)))
    , intakeReady(parts != Parts::Everything)
    , keepsAlarms(true)
    , stateChanges(0)
    , savedChanges(0)
    , lastSaveAt(LONG_MIN)
    , threadsRunning(false)
    , flashLightOn(false)
    , relayState(RelayState::Unknown)
    , relayToldAt(LONG_MIN)
    , relayFailing(false)
    , watcherBeat(0)
    , flashLightBeat(0)
    , notificationsInitialised(false)
    , stopped(false)
    , leftBehind(false)
{
    // The clip is reached through what the host installed; the daemon links
    // none. Asked for without one, desktop mode would stay silent.
    if (runsThreads && desktopMode && beedoAlarm && !AlarmClip::installed())
        throw std::logic_error("The \"beedo\" optoacoustic alarm needs its clip installed (AlarmClip::install) "
                               "before the connector is built!");
    if (!desktopMode && beedoAlarm)
        throw std::logic_error("The \"beedo\" optoacoustic alarm can only be used in desktop mode!");
    if (!runsThreads)
        return;

    // Create the singletons that the threads use before starting them: a
    // singleton completes its construction before the connector's owner
    // does, so the static teardown destroys it only after the owner has
    // stopped and joined the threads.
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    if (!desktopMode) {
        FlashLight::instance();
        EMailSender::instance();
    }
    // Under a durable subscription the broker keeps the changes while the
    // daemon is away, so the map saved at the last stop can be brought up to
    // date: it is restored before the subscription delivers them. Without
    // one, a saved map could never be brought up to date and is not kept;
    // what the daemon must not forget of itself is kept either way.
    durable = settings->isDurableSubscription();
    const std::string statusFile = StatusMapStore::defaultPath(settings->getConfigFileLocation());
    stateLock = std::make_unique<StateLock>(statusFile + ".lock");
    useStatusFile(statusFile, durable);

    // What a server took is taken in (and saved) at once, not at the next
    // pass: a crash meanwhile would have it told again.
    const std::shared_ptr<Wakeup> wakeup = watcherWakeup;
    mailChannel->setOnAttemptEnded([wakeup] { wakeup->wake(); });
    desktopChannel->setOnShowEnded([wakeup] { wakeup->wake(); });

    // The threads run before the broker answers: a daemon that waits for its
    // broker at start is blind too, and must be able to say so.
    watchingLink = true;
    DesktopNotification::initialise();
    notificationsInitialised = true;
    startThreads();
    try {
        cmsClient.emplace(*this);
    } catch (...) {
        // Nothing may be left running; see Daemon::~Daemon for why a
        // notification stuck in a server call ends the process at once.
        if (!shutdown()) {
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(StopRequest::isRaised() ? StopRequest::exitStatus() : 1);
        }
        throw;
    }
    watchedLink.store(&*cmsClient);
    intakeReady.store(true);
}

AlarmServerConnector::~AlarmServerConnector()
{
    shutdown();
    // No message may arrive once the map is being torn down.
    cmsClient.reset();
}

bool AlarmServerConnector::shutdown()
{
    if (stopped)
        return !leftBehind;
    stopped = true;
    stopThreads();

    if (flashLightInUse()) {
        if (flashLightOn.exchange(false))
            std::cout << "Flash light off!" << std::endl;
        if (!driveRelay(false))
            std::cerr << "The flash light could not be switched off before stopping; it may still be on." << std::endl;
    }

    // One deadline for both channels: they wait side by side, while the
    // subscription is closed.
    const auto deadline = NotificationWorker::Clock::now() + notificationGracePeriod;
    {
        // A last look: a blindness that has become due (a broker lost for
        // good ends the daemon) still goes out within the grace period.
        MapLock lock(statusMapMutex);
        takeDesktopOutcome(lock);
        if (checkBlindness()) {
            desktopChannel->startNotice();
            mailChannel->pass(now());
        }
    }
    // No message may change the map after it is saved for the last time.
    watchedLink.store(nullptr);
    cmsClient.reset();

    const bool mailEnded = mailChannel->stop(deadline);
    const bool desktopEnded = desktopChannel->stop(deadline);
    if (!mailEnded)
        std::cerr << "Stopping while an e-mail is still stuck in a server call." << std::endl;
    if (!desktopEnded)
        std::cerr << "Stopping while a desktop notification is still stuck in a server call." << std::endl;
    // libnotify must not be taken down under a call that still runs.
    if (notificationsInitialised && desktopEnded) {
        DesktopNotification::shutdown();
        notificationsInitialised = false;
    }

    // What was told within the grace period is saved as told; what was not
    // is told again after a restart.
    std::optional<StatusMapStore::Snapshot> snapshot;
    Delivered delivered{mailChannel->takeDelivered()};
    {
        MapLock lock(statusMapMutex);
        if (desktopEnded)
            takeDesktopOutcome(lock);
        takeMailOutcome(lock, mailChannel->waiting(), delivered);
        snapshot = snapshotIfDue(lock, true);
    }
    noteMailed(delivered);
    if (snapshot)
        save(*snapshot);

    leftBehind = !mailEnded || !desktopEnded;
    return !leftBehind;
}

void AlarmServerConnector::startThreads()
{
    // Threads inherit the mask: they must never take the stop signals.
    ThreadSignals blocked;
    const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    watcherBeat.store(started);
    flashLightBeat.store(started);
    threadsRunning.store(true);
    flashLightOn.store(false);
    watcherThread = boost::thread(&AlarmServerConnector::startWatcher, this);
    try {
        flashLightThread = boost::thread(&AlarmServerConnector::operateFlashLight, this);
    } catch (...) {
        stopThreads();
        throw;
    }
}

void AlarmServerConnector::stopThreads()
{
    threadsRunning.store(false);
    watcherWakeup->wake();
    if (watcherThread.joinable())
        watcherThread.join();
    if (flashLightThread.joinable())
        flashLightThread.join();
}

void AlarmServerConnector::notifyStatusChange(AlarmStatusEntry entry)
{
    MapLock lock(statusMapMutex, boost::try_to_lock);
    if (!lock.owns_lock()) {
        // Counted while waiting, so that a long walk of the watcher lets it in.
        intakeWaiting.fetch_add(1);
        lock.lock();
        intakeWaiting.fetch_sub(1);
    }

    // One search serves both to find the PV and to place a new one.
    const std::string& name = entry.getPVName();
    auto it = statusMap.lower_bound(name);
    const bool stored = it != statusMap.end() && it->first == name;
    if (!checkSeverityString(entry.getSeverity())) {
        const long receivedAt = now();
        if (!stored) {
            statusMap.emplace_hint(it, name, Standing{entry, Arrival{receivedAt, ++arrivalCount}});
            desktopWalkAt = LONG_MIN;
            emailWalkNeeded = true;
        } else {
            it->second.entry.update(entry);
        }
        if (episodeStart.load() == LONG_MIN) {
            firstAlarmTime.store(entry.getTriggerTime());
            episodeStart.store(receivedAt);
        }
    } else if (stored) {
        statusMap.erase(it);
        ++departures;
    } else {
        return;
    }
    ++stateChanges;
    numberOfAlarms.store(statusMap.size());
}

bool AlarmServerConnector::checkSeverityString(const std::string& severity)
{
    static const std::string acknowledged = "_ACK";
    if (severity == "OK")
        return true;
    return severity.size() >= acknowledged.size()
        && severity.compare(severity.size() - acknowledged.size(), acknowledged.size(), acknowledged) == 0;
}

std::map<std::string, AlarmStatusEntry> AlarmServerConnector::getStatusMapCopy()
{
    boost::mutex::scoped_lock lock(statusMapMutex);
    std::map<std::string, AlarmStatusEntry> copy;
    for (const auto& [name, standing] : statusMap)
        copy.emplace_hint(copy.end(), name, standing.entry);
    return copy;
}

void AlarmServerConnector::setClock(std::function<long()> newClock)
{
    clock = std::move(newClock);
}

long AlarmServerConnector::now() const
{
    // Monotonic: a step of the wall clock (NTP at boot, a manual change) must
    // neither hold back nor fire the delays.
    if (clock)
        return clock();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool AlarmServerConnector::isDue(long start, unsigned int delay) const
{
    // No episode (or an episode whose start is not visible yet) is never due.
    if (start == LONG_MIN)
        return false;
    return now() >= start + static_cast<long>(delay);
}

void AlarmServerConnector::startWatcher()
{
    runEverySecond(&AlarmServerConnector::checkStatusMap, "checking the alarm status map.", watcherBeat,
                   watcherWakeup.get());
}

void AlarmServerConnector::runEverySecond(void (AlarmServerConnector::*pass)(), const char* context,
                                          std::atomic<std::chrono::steady_clock::rep>& beat, Wakeup* wakeup)
{
    // The flag is tested before each sleep: once cleared, the current sleep and
    // pass still run. A failed pass is reported and the next one runs.
    while (threadsRunning.load()) {
        beat.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (wakeup)
            wakeup->waitFor(std::chrono::seconds(1));
        else
            sleep(1);
        ReportExceptions(context, false, [this, pass] { (this->*pass)(); });
    }
}

bool AlarmServerConnector::threadsMakingProgress(std::chrono::steady_clock::duration limit) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto fresh = [&](Clock::time_point last) { return now - last <= limit; };
    const auto beatOf = [](const std::atomic<Clock::rep>& beat) { return Clock::time_point(Clock::duration(beat.load())); };
    if (!threadsRunning.load())
        return true;
    if (!fresh(beatOf(watcherBeat)))
        return false;
    if (!desktopMode && !fresh(beatOf(flashLightBeat)))
        return false;
    const CMSClient* link = watchedLink.load();
    return !runsThreads || !link || fresh(link->getReaderHeartbeat());
}

void AlarmServerConnector::checkStatusMap()
{
    std::optional<StatusMapStore::Snapshot> snapshot;
    std::size_t waitingBefore = 0;
    {
        MapLock lock(statusMapMutex);
        takeDesktopOutcome(lock);
        checkBlindness();
        if (desktopChannel->noticeTurn())
            desktopChannel->startNotice();
        if (intakeReady.load())
            checkEpisode(lock);
        desktopChannel->startNotice();
        // Reminders stop at once for PVs acknowledged or cleared meanwhile.
        if ((mailChannel->remindersWaiting() != 0 || mailChannel->heldOver() != 0) && departures != departuresSeen)
            withdrawReminders(lock);
        waitingBefore = mailChannel->waiting();
    }
    // Mail waiting for a server goes on being tried after the alarms are gone.
    // The channel is the watcher's alone: starting an attempt (which copies
    // every PV listed for the worker) need not hold back the intake.
    mailChannel->pass(now());
    Delivered delivered{mailChannel->takeDelivered()};
    // Messages that changed nothing since the last save need no save to be
    // let go of.
    std::uint64_t unchangedThrough = 0;
    {
        MapLock lock(statusMapMutex);
        takeMailOutcome(lock, waitingBefore, delivered);
        snapshot = snapshotIfDue(lock, false);
        if (const CMSClient* link = savingLink(); link && !snapshot && !saveFailed && stateChanges == savedChanges)
            unchangedThrough = link->getDeliveredPosition();
    }
    if (const CMSClient* link = savingLink(); link && unchangedThrough != 0)
        link->acknowledgeThrough(unchangedThrough);
    // Before the save, which writes it out.
    noteMailed(delivered);
    // The disk is slow: written outside the lock, from a copy.
    if (snapshot) {
        save(*snapshot);
        // Its room serves the next copy: made under the lock, a copy of
        // 100,000 alarms in fresh memory would take most of its time in
        // page faults.
        spareAlarms = std::move(snapshot->alarms);
        spareAlarms.clear();
    }
}

void AlarmServerConnector::checkEpisode(MapLock& lock)
{
    if (statusMap.empty()) {
        if (episodeStart.load() == LONG_MIN)
            return;
        endEpisode();
        firstAlarmTime.store(LONG_MIN);
        episodeStart.store(LONG_MIN);
        ++stateChanges;
        if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
            clip->stop_internal();
        return;
    }

    AlarmConfiguration* settings = AlarmConfiguration::instance();
    const bool desktopDue = isDue(episodeStart.load(), settings->getDesktopNotificationTimeout());
    prepareNotifications(lock, desktopDue, isDue(episodeStart.load(), settings->getEMailNotificationTimeout()));
    if (desktopDue)
        if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
            clip->start_internal();
    prepareReminders(lock);
}

void AlarmServerConnector::takeDesktopOutcome(MapLock& lock)
{
    const std::optional<bool> shown = desktopChannel->takeOutcome();
    if (!shown)
        return;
    const long told = now();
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
    const long next = told + static_cast<long>(AlarmConfiguration::instance()->getReminderInterval());
    if (*shown) {
        desktopReminderAt = desktopShowingReminder ? next : std::min(desktopReminderAt, next);
        toldSinceSave = true;
    }
    desktopShowingReminder = false;
    ++stateChanges;
}

void AlarmServerConnector::unmarkDesktopShow(MapLock& lock, const std::function<void(Standing&)>& each)
{
    // A walk over the map, which ends at the last mark.
    walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& standing) {
        if (desktopShowing == 0)
            return false;
        Arrival& arrival = standing.second.arrival;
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

template <typename Each>
void AlarmServerConnector::walkLettingIntakeIn(MapLock& lock, Each each, Fetch fetch)
{
    std::size_t sinceTurn = 0;
    for (auto standing = statusMap.begin(); standing != statusMap.end();) {
        // The map fetches nodes further ahead than this: the node it names
        // is in by now, and what it points to can be fetched in turn.
        if (fetch == Fetch::Texts)
            if (const auto* ahead = standing.ahead(textsAhead))
                ahead->second.entry.prefetch();
        if (!each(*standing))
            return;
        ++standing;
        if (++sinceTurn < walkSlice || standing == statusMap.end() || intakeWaiting.load() == 0)
            continue;
        sinceTurn = 0;
        // The node may be gone when the walk goes on: it is found again by name.
        const std::string next = standing->first;
        letIntakeIn(lock);
        standing = statusMap.lower_bound(next);
    }
}

void AlarmServerConnector::letIntakeIn(MapLock& lock)
{
    // A walk over a hundred thousand alarms in fresh memory holds the map for
    // tens of milliseconds, the time of thousands of messages. The intake is
    // woken by the unlock but takes a moment to run: the lock is taken again
    // once the waiting calls are in, or after a millisecond at most.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (intakeWaiting.load() != 0 && std::chrono::steady_clock::now() < until)
        boost::this_thread::yield();
    lock.lock();
}

void AlarmServerConnector::prepareNotifications(MapLock& lock, bool desktopDue, bool emailDue)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    const unsigned int delay = settings->getDesktopNotificationTimeout();
    const long current = now();
    // While a notification is under way, PVs that fall due wait for its
    // outcome and go with the next one.
    const bool desktopWalk = desktopDue && delay != 0 && desktopChannel->idle()
        && !(current < desktopWalkAt && delay == desktopWalkDelay) && current >= desktopCalmUntil;
    const bool emailWalk = emailDue && !desktopMode && settings->getEMailNotificationTimeout() != 0 && emailWalkNeeded;
    if (!desktopWalk && !emailWalk)
        return;

    // One walk serves both channels, and entries already notified cost a
    // look at their flags only. The intake goes on meanwhile: an alarm that
    // comes behind the walk sets these back for the next pass.
    if (emailWalk)
        emailWalkNeeded = false;
    if (desktopWalk)
        desktopWalkAt = LONG_MAX;
    long nextDue = LONG_MAX;
    std::vector<AlarmStatusEntry> shown;
    std::vector<MailChannel::Waiting> mailed;
    walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& node) {
        Standing& standing = node.second;
        AlarmStatusEntry& entry = standing.entry;
        if (desktopWalk && !entry.getDesktopNotificationSent()) {
            const long dueAt = standing.arrival.receivedAt + static_cast<long>(delay);
            if (current < dueAt) {
                nextDue = std::min(nextDue, dueAt);
            } else {
                entry.setDesktopNotificationSent(true);
                if (shown.empty())
                    shown.reserve(statusMap.size()); // room for the rest at once: no copies as it grows
                shown.push_back(entry);
                standing.arrival.inDesktopShow = true;
                ++desktopShowing;
            }
        }
        // The flag says that the PV is in the e-mail channel's hands, which
        // keeps it until a server has accepted a mail that lists it.
        if (emailWalk && !entry.getEmailNotificationSent()) {
            entry.setEmailNotificationSent(true);
            if (mailed.empty())
                mailed.reserve(statusMap.size());
            mailed.push_back({entry, current, standing.arrival.serial});
        }
        return true;
    }, Fetch::Texts);

    // The walk goes by name and sees each name once.
    if (!mailed.empty())
        mailChannel->addInNameOrder(std::move(mailed));
    if (!desktopWalk)
        return;
    if (desktopWalkAt != LONG_MIN)
        desktopWalkAt = nextDue;
    desktopWalkDelay = delay;
    // A storm (more PVs than a notification names) falls due over several
    // seconds: what falls due after its first notification waits a moment
    // and comes in one more, not in one a second.
    const long calmUntil = shown.size() > DesktopNotification::listLimit ? current + stormCalm : LONG_MIN;
    if (shown.empty() || desktopChannel->start(std::move(shown))) {
        desktopCalmUntil = calmUntil;
        return;
    }
    // Not started: the next pass tries again.
    unmarkDesktopShow(lock, [](Standing& standing) { standing.entry.setDesktopNotificationSent(false); });
    desktopWalkAt = LONG_MIN;
}

void AlarmServerConnector::noteMailed(Delivered& delivered)
{
    // Only the watcher ends an episode, so one that ran when the outcome was
    // taken in still runs. Without the all-clear nobody asks whom mails told
    // (after a storm, 100,000 names).
    if (episodeStart.load() == LONG_MIN || !AlarmConfiguration::instance()->getAllClearEMail())
        delivered.items.clear();
    else
        episodeMailed->add(std::move(delivered.items));
}

void AlarmServerConnector::takeMailOutcome(MapLock& lock, std::size_t waitingBefore, const Delivered& delivered)
{
    // Mail that went out, or was given up, changes what is saved: what is
    // waiting, when PVs were told of, whom the all-clear goes to.
    if (mailChannel->waiting() < waitingBefore || !delivered.items.empty())
        ++stateChanges;
    if (!delivered.items.empty())
        toldSinceSave = true;
    const long told = now();
    const long interval = static_cast<long>(AlarmConfiguration::instance()->getReminderInterval());
    Cursor cursor{statusMap.begin()};
    for (const MailChannel::Waiting& item : delivered.items) {
        Standing* standing = findAhead(lock, cursor, item.entry);
        if (standing && standing->arrival.serial == item.tag) {
            standing->arrival.emailToldAt = told;
            emailReminderAt = std::min(emailReminderAt, told + interval);
        }
    }
}

AlarmServerConnector::Standing* AlarmServerConnector::findAhead(MapLock& lock, Cursor& cursor,
                                                                const AlarmStatusEntry& entry)
{
    const bool turnDue = cursor.sinceTurn + 1 >= walkSlice && intakeWaiting.load() != 0;
    if (!turnDue && cursor.at != statusMap.end() && cursor.at->second.entry.sharesTextsWith(entry)) {
        ++cursor.sinceTurn;
        Standing* standing = &cursor.at->second;
        ++cursor.at;
        return standing;
    }
    Standing* standing = findAhead(lock, cursor, entry.getPVName());
    if (standing)
        ++cursor.at; // where the next entry of the list most likely stands
    return standing;
}

AlarmServerConnector::Standing* AlarmServerConnector::findAhead(MapLock& lock, Cursor& cursor,
                                                                const std::string& name)
{
    // A list of a hundred thousand PVs: the intake is let in now and then.
    if (++cursor.sinceTurn >= walkSlice && intakeWaiting.load() != 0) {
        cursor.sinceTurn = 0;
        letIntakeIn(lock);
        cursor.at = statusMap.lower_bound(name);
    }
    if (cursor.at != statusMap.end() && name < cursor.at->first)
        cursor.at = statusMap.lower_bound(name); // not in order after all
    while (cursor.at != statusMap.end() && cursor.at->first < name)
        ++cursor.at;
    return cursor.at != statusMap.end() && cursor.at->first == name ? &cursor.at->second : nullptr;
}

void AlarmServerConnector::withdrawReminders(MapLock& lock)
{
    // Only an alarm that left the map can take a PV out of a reminder (one
    // raised again is a new alarm): while none leaves, a reminder that waits
    // for a server costs nothing. The reminder is in name order, so a cursor
    // that moves ahead finds its PVs in one walk.
    departuresSeen = departures;
    Cursor cursor{statusMap.begin()};
    mailChannel->withdrawReminders([&](const std::string& name, std::uint64_t serial) {
        const Standing* standing = findAhead(lock, cursor, name);
        return standing && standing->arrival.serial == serial;
    });
}

void AlarmServerConnector::prepareReminders(MapLock& lock)
{
    const long interval = static_cast<long>(AlarmConfiguration::instance()->getReminderInterval());
    if (interval == 0)
        return;
    const long at = now();
    // Due once the interval has passed since the channel last told of one of
    // the PVs; the reminder then lists every PV that the channel has told of
    // and that still stands, so that a channel reminds at most once an
    // interval, of everything it has told of.
    const bool email = mailInUse() && at >= emailReminderAt && mailChannel->remindersWaiting() == 0;
    const bool desktop =
        desktopInUse() && at >= desktopReminderAt && desktopChannel->idle() && !desktopChannel->noticeTurn();
    if (!email && !desktop)
        return;
    // One walk makes the lists of both: an entry copied twice in a row is
    // fetched from memory once.
    std::vector<MailChannel::Waiting> listed;
    std::vector<AlarmStatusEntry> entries;
    long emailNext = LONG_MAX;
    long desktopNext = LONG_MAX;
    walkLettingIntakeIn(lock, [&](const std::pair<const std::string, Standing>& node) {
        const Standing& standing = node.second;
        const Arrival& arrival = standing.arrival;
        if (email && arrival.emailToldAt != LONG_MIN) {
            emailNext = std::min(emailNext, arrival.emailToldAt + interval);
            if (listed.empty())
                listed.reserve(statusMap.size()); // room for the rest at once: no copies as it grows
            listed.push_back({standing.entry, at, arrival.serial});
        }
        if (desktop && arrival.desktopToldAt != LONG_MIN) {
            desktopNext = std::min(desktopNext, arrival.desktopToldAt + interval);
            if (entries.empty())
                entries.reserve(statusMap.size());
            entries.push_back(standing.entry);
        }
        return true;
    }, Fetch::Texts);

    if (email) {
        emailReminderAt = emailNext;
        // In name order, each name once: the walk's own order.
        if (emailReminderAt <= at) {
            mailChannel->addReminder(std::move(listed));
            // It lists every PV told of, and each is told of again when it has
            // gone out (or has left): none falls due before an interval from
            // now unless a mail tells of it first, which lowers the bound.
            // Without this the next pass would make the list again only to
            // find it not due.
            emailReminderAt = at + interval;
        }
    }
    if (desktop) {
        desktopReminderAt = desktopNext;
        if (desktopReminderAt <= at && desktopChannel->startReminder(std::move(entries))) {
            // The PVs collected that still stand: only the watcher sets when a
            // channel told of a PV, and a PV raised anew has not been told of.
            walkLettingIntakeIn(lock, [&](std::pair<const std::string, Standing>& node) {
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

void AlarmServerConnector::endEpisode()
{
    // The all-clear goes to those who got an alarm mail in the episode: one
    // that went out, or that still waits for its server and will go out
    // before the all-clear.
    EpisodeMailed mailed;
    mailed.swap(*episodeMailed);
    if (!AlarmConfiguration::instance()->getAllClearEMail() || !mailInUse())
        return;
    std::vector<std::string> names;
    for (const MailChannel::Tagged& waiting : mailChannel->waitingTags())
        names.push_back(waiting.first);
    mailed.addNames(names);
    if (mailed.empty())
        return;
    mailChannel->addNotice(std::string(),
                           NoticeText::allClearMail(firstAlarmTime.load(), wallNow(), mailed.names()),
                           now(), MailChannel::NoticeOrder::InTurn);
}

bool AlarmServerConnector::mailInUse() const
{
    return !desktopMode && AlarmConfiguration::instance()->getEMailNotificationTimeout() != 0;
}

bool AlarmServerConnector::desktopInUse() const
{
    return AlarmConfiguration::instance()->getDesktopNotificationTimeout() != 0;
}

long AlarmServerConnector::wallNow() const
{
    return static_cast<long>(std::time(nullptr));
}

void AlarmServerConnector::watchLink(const CMSClient* client)
{
    boost::mutex::scoped_lock lock(statusMapMutex);
    watchingLink = true;
    watchedLink.store(client);
}

bool AlarmServerConnector::checkBlindness()
{
    if (!watchingLink)
        return false;
    const CMSClient* link = watchedLink.load();
    // Not connected yet: down since the start.
    BlindnessWatch::LinkView view{true, startedAt, 0};
    if (link)
        view = {link->getLinkDownSince() != 0 || link->isLinkLost(), link->getLinkDownSince(),
                link->getLastMessageTime()};
    const std::optional<BlindnessWatch::Change> change =
        blindness.step(now(), wallNow(), AlarmConfiguration::instance()->getBlindnessAlertTimeout(), view);
    if (!change)
        return false;
    ++stateChanges;
    announce(*change, link ? link->isDurable() : durable);
    return true;
}

void AlarmServerConnector::announce(const BlindnessWatch::Change& change, bool keptByBroker)
{
    const NoticeText::Blindness cause = noticeCause(change.cause);
    const std::string topic = AlarmConfiguration::instance()->getActiveMQTopicName();
    if (change.blind) {
        std::cerr << (change.cause == BlindnessWatch::Cause::LinkDown
                          ? "The daemon is blind: its link to the message broker has been down since "
                              + NoticeText::timeText(change.since) + ".\n"
                          : "The daemon is blind: nothing has arrived on the alarm topic \"" + topic + "\" since "
                              + NoticeText::timeText(change.since) + ".\n")
                  << std::flush;
    } else {
        std::cerr << ("The daemon sees the alarms again; it was blind since " + NoticeText::timeText(change.since)
                      + ".\n")
                  << std::flush;
    }
    if (mailInUse())
        mailChannel->addNotice(blindnessTopic,
                               change.blind ? NoticeText::blindMail(cause, change.since, topic)
                                            : NoticeText::seeingMail(cause, change.since, change.until, topic,
                                                                     keptByBroker),
                               now());
    if (desktopInUse())
        desktopChannel->addNotice(blindnessTopic,
                                  change.blind ? NoticeText::blindDesktop(cause, change.since, topic)
                                               : NoticeText::seeingDesktop(cause, change.since, change.until, topic,
                                                                           keptByBroker));
}

void AlarmServerConnector::useStatusFile(const std::string& path, bool withAlarms)
{
    AlarmConfiguration* settings = AlarmConfiguration::instance();
    keepsAlarms = withAlarms;
    // A state without the map belongs to the topic alone.
    subscription = withAlarms ? StatusMapStore::subscriptionOf(settings->getActiveMQClientID(),
                                                               settings->getActiveMQSubscriptionName(),
                                                               settings->getActiveMQTopicName())
                              : StatusMapStore::subscriptionOf(std::string(), std::string(),
                                                               settings->getActiveMQTopicName());
    statusStore = std::make_unique<StatusMapStore>(path);
    const std::optional<StatusMapStore::Snapshot> saved = statusStore->load(subscription);
    if (!saved)
        return;
    restore(*saved);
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

void AlarmServerConnector::restore(const StatusMapStore::Snapshot& snapshot)
{
    // The monotonic clock starts anew: each thing keeps the age it had when it
    // was saved. The time the daemon was away does not count, since only the
    // wall clock spans it, and a wall clock that steps (NTP at boot) must
    // neither fire nor hold back a delay.
    boost::mutex::scoped_lock lock(statusMapMutex);
    const long at = now();
    if (snapshot.blind)
        blindness.restoreBlind(snapshot.blindCause, snapshot.blindSince);
    if (snapshot.linkDown) {
        // The time the daemon was away counts too: it saw nothing then either.
        const long away = std::max(0L, wallNow() - snapshot.savedAt);
        blindness.restoreLinkDown(at, wallNow(), snapshot.linkDownSince, snapshot.linkDownAge + away);
    }
    savedSelf = {snapshot.linkDown, snapshot.blind, 0};
    if (mailInUse()) {
        std::vector<MailChannel::KeptNotice> mail;
        for (const StatusMapStore::MailNotice& notice : snapshot.mailNotices)
            mail.push_back({notice.topic, notice.urgent ? MailChannel::NoticeOrder::Urgent : MailChannel::NoticeOrder::InTurn,
                            notice.age, {notice.subject, notice.text, notice.recipients}});
        if (!mail.empty())
            mailChannel->restoreNotices(std::move(mail), at);
    }
    if (desktopInUse()) {
        std::vector<DesktopChannel::KeptNotice> desktop;
        for (const StatusMapStore::DesktopNotice& notice : snapshot.desktopNotices)
            desktop.push_back({notice.topic, {notice.summary, notice.body, notice.critical}});
        if (!desktop.empty())
            desktopChannel->restoreNotices(std::move(desktop));
    }
    savedSelf.notices = noticeChanges();
    if (!keepsAlarms)
        return;

    for (const StatusMapStore::Alarm& alarm : snapshot.alarms) {
        const std::string& name = alarm.entry.getPVName();
        Arrival arrival{at - alarm.age, ++arrivalCount};
        if (alarm.entry.getDesktopNotificationSent())
            arrival.desktopToldAt = at - alarm.desktopToldAge;
        if (alarm.emailToldAge != StatusMapStore::never)
            arrival.emailToldAt = at - alarm.emailToldAge;
        statusMap.insert_or_assign(name, Standing{alarm.entry, arrival});
    }
    desktopWalkAt = LONG_MIN;
    emailWalkNeeded = true;
    if (snapshot.firstAlarmTime != LONG_MIN) {
        firstAlarmTime.store(snapshot.firstAlarmTime);
        episodeStart.store(at - snapshot.episodeAge);
    }
    episodeMailed->addNames(snapshot.episodeMailed);
    // The next passes work out when reminders are due.
    emailReminderAt = LONG_MIN;
    desktopReminderAt = LONG_MIN;
    numberOfAlarms.store(statusMap.size());
    savedChanges = stateChanges;
}

std::uint64_t AlarmServerConnector::noticeChanges() const
{
    return mailChannel->noticeChanges() + desktopChannel->noticeChanges();
}

std::optional<StatusMapStore::Snapshot> AlarmServerConnector::snapshotIfDue(MapLock& lock, bool always)
{
    if (!statusStore)
        return std::nullopt;
    const SavedSelf self{blindness.isLinkDown(), blindness.isBlind(), noticeChanges()};
    const bool changed = saveFailed || (keepsAlarms && stateChanges != savedChanges)
        || self.linkDown != savedSelf.linkDown || self.blind != savedSelf.blind || self.notices != savedSelf.notices;
    if (!always && !changed)
        return std::nullopt;
    const long at = now();
    // Saved at once when people were told something: a crash before the save
    // would have them told it again.
    const bool told = toldSinceSave || self.notices != savedSelf.notices;
    if (!always && !told && lastSaveAt != LONG_MIN && at - lastSaveAt < 1)
        return std::nullopt;
    toldSinceSave = false;
    savedChanges = stateChanges;
    savedSelf = self;
    lastSaveAt = at;
    // Read before the copy lets the intake in: every message up to here has
    // done what it does to the map, so the copy holds it (and perhaps some
    // of what later ones did, which they do again when the broker delivers
    // them again).
    if (const CMSClient* link = savingLink())
        snapshotPosition = link->getDeliveredPosition();

    StatusMapStore::Snapshot snapshot;
    snapshot.subscription = subscription;
    snapshot.savedAt = wallNow();
    snapshot.blind = blindness.isBlind();
    snapshot.blindCause = blindness.getCause();
    snapshot.blindSince = blindness.getBlindSince();
    snapshot.linkDown = blindness.isLinkDown();
    if (snapshot.linkDown) {
        snapshot.linkDownSince = blindness.getLinkDownSince();
        snapshot.linkDownAge = std::max(0L, blindness.linkDownFor(at));
    }
    if (!keepsAlarms)
        return snapshot;
    const long start = episodeStart.load();
    if (start != LONG_MIN) {
        snapshot.firstAlarmTime = firstAlarmTime.load();
        snapshot.episodeAge = std::max(0L, at - start);
    }

    snapshot.alarms.swap(spareAlarms);
    const auto age = [at](long since) { return since == LONG_MIN ? StatusMapStore::never : std::max(0L, at - since); };
    snapshot.alarms.reserve(statusMap.size());
    snapshotSerials.clear();
    snapshotSerials.reserve(statusMap.size());
    // The intake is let in as the copy goes on; what it changes behind the
    // copy counts as a change since, which the next save takes.
    walkLettingIntakeIn(lock, [&](const std::pair<const std::string, Standing>& node) {
        const Standing& standing = node.second;
        const AlarmStatusEntry& entry = standing.entry;
        const Arrival& arrival = standing.arrival;
        StatusMapStore::Alarm alarm{entry};
        alarm.age = std::max(0L, at - arrival.receivedAt);
        // A reminder under way changes nothing of what was shown first.
        if (entry.getDesktopNotificationSent() && !(arrival.inDesktopShow && !desktopShowingReminder)) {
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

void AlarmServerConnector::save(StatusMapStore::Snapshot& snapshot)
{
    // Notices are the watcher's own, like the channels that hold them. The
    // age of one is counted on the monotonic clock, as it waits.
    const long at = now();
    for (MailChannel::KeptNotice& notice : mailChannel->keptNotices(at))
        snapshot.mailNotices.push_back({std::move(notice.topic), notice.order == MailChannel::NoticeOrder::Urgent,
                                        notice.age, std::move(notice.notice.subject), std::move(notice.notice.text),
                                        std::move(notice.notice.recipients)});
    for (DesktopChannel::KeptNotice& notice : desktopChannel->keptNotices())
        snapshot.desktopNotices.push_back({std::move(notice.topic), notice.notice.critical,
                                           std::move(notice.notice.summary), std::move(notice.notice.body)});
    if (!keepsAlarms) {
        saveFailed = !statusStore->save(snapshot);
        return;
    }
    // The rest comes from what is the watcher's own, off the lock. What the
    // e-mail channel still holds counts as not told: after a restart it is
    // told again. A serial names one alarm of one PV and is never given
    // twice, so the serials alone tell what the mail lists.
    std::vector<std::uint64_t> mailing = mailChannel->tagsWaiting();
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
    snapshot.episodeMailed = episodeMailed->names();
    saveFailed = !statusStore->save(snapshot);
    // What the copy holds may now be let go of by the broker.
    if (!saveFailed)
        if (const CMSClient* link = savingLink())
            link->acknowledgeThrough(snapshotPosition);
}

const CMSClient* AlarmServerConnector::savingLink() const
{
    const CMSClient* link = watchedLink.load();
    return link && keepsAlarms && statusStore && link->acknowledgesWhenSaved() ? link : nullptr;
}

bool AlarmServerConnector::waitForNotificationThreads(std::chrono::milliseconds limit)
{
    const auto deadline = NotificationWorker::Clock::now() + limit;
    const bool mailIdle = mailChannel->waitIdle(deadline);
    return desktopChannel->waitIdle(deadline) && mailIdle;
}

void AlarmServerConnector::operateFlashLight()
{
    if (!desktopMode)
        runEverySecond(&AlarmServerConnector::operateFlashLightStep, "operating the flash light.", flashLightBeat);
}

bool AlarmServerConnector::flashLightInUse() const
{
    // A laboratory delay of 0 switches the light off as a channel: the relay
    // is then never driven, so a host without one hears nothing of it.
    return runsThreads && !desktopMode && AlarmConfiguration::instance()->getLaboratoryNotificationTimeout() != 0;
}

void AlarmServerConnector::operateFlashLightStep()
{
    if (desktopMode)
        return;
    const unsigned int delay = AlarmConfiguration::instance()->getLaboratoryNotificationTimeout();
    if (delay == 0)
        return;

    // The count and the episode start are read without the lock. The light is
    // wanted on from the laboratory delay on, for as long as alarms stand; the
    // episode start stays until the watcher finds the map empty.
    const bool wanted = intakeReady.load() && numberOfAlarms.load() != 0 && isDue(episodeStart.load(), delay);
    if (flashLightOn.exchange(wanted) != wanted)
        std::cout << (wanted ? "Flash light on!" : "Flash light off!") << std::endl;

    // A relay in an unknown state (at start, after a failed switch) gets the
    // command, and so does one that differs from what is wanted: a switch that
    // failed is tried again on every step. A board that lost power or was
    // plugged in again has forgotten its state without a word: it hears the
    // wanted state again at once when its device node is a new one, and
    // every relayRepeatInterval in any case.
    const long at = now();
    const bool stale = relayToldAt == LONG_MIN || at - relayToldAt >= relayRepeatInterval;
    if (relayState != (wanted ? RelayState::On : RelayState::Off) || stale || FlashLight::deviceReplaced()) {
        if (driveRelay(wanted))
            relayToldAt = at;
    }
}

bool AlarmServerConnector::driveRelay(bool on)
{
    // The first failure of a streak is reported; the steps after it stay quiet
    // until the relay takes a command again.
    if (!FlashLight::switchTo(on, !relayFailing)) {
        relayState = RelayState::Unknown;
        relayFailing = true;
        return false;
    }
    relayState = on ? RelayState::On : RelayState::Off;
    if (relayFailing) {
        relayFailing = false;
        std::cerr << "The flash light relay takes commands again." << std::endl;
    }
    return true;
}

} // namespace Pharolux
