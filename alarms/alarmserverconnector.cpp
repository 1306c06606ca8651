#include "alarmserverconnector.h"

#include "alarmclip.h"
#include "alarmconfiguration.h"
#include "desktopchannel.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "exceptionhandler.h"
#include "flashlight.h"
#include "mailchannel.h"
#include "threadsignals.h"

#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace Pharolux {

namespace {

// How long an orderly stop lets an e-mail or a desktop notification under way
// finish. With a second for the threads and one for the relay, the stop stays
// within about 13 s, whatever a server does.
const std::chrono::seconds notificationGracePeriod(10);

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
    , threadsRunning(false)
    , flashLightOn(false)
    , relayState(RelayState::Unknown)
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
    if (runsThreads)
        cmsClient.emplace(*this);
    if (!desktopMode && beedoAlarm)
        throw std::logic_error("The \"beedo\" optoacoustic alarm can only be used in desktop mode!");

    if (runsThreads) {
        // Create the singletons that the threads use before starting them: a
        // singleton completes its construction before the connector's owner
        // does, so the static teardown destroys it only after the owner has
        // stopped and joined the threads.
        AlarmConfiguration::instance();
        if (!desktopMode) {
            FlashLight::instance();
            EMailSender::instance();
        }

        startThreads();
        DesktopNotification::initialise();
        notificationsInitialised = true;
    }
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

    // One deadline for both: they wait side by side.
    const auto deadline = NotificationWorker::Clock::now() + notificationGracePeriod;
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
    if (watcherThread.joinable())
        watcherThread.join();
    if (flashLightThread.joinable())
        flashLightThread.join();
}

void AlarmServerConnector::notifyStatusChange(AlarmStatusEntry entry)
{
    boost::mutex::scoped_lock lock(statusMapMutex);

    auto it = statusMap.find(entry.getPVName());
    if (!checkSeverityString(entry.getSeverity())) {
        const long receivedAt = now();
        if (it == statusMap.end()) {
            statusMap.emplace(entry.getPVName(), entry);
            arrivals[entry.getPVName()] = Arrival{receivedAt, ++arrivalCount};
        } else {
            it->second.update(entry);
        }
        if (episodeStart.load() == LONG_MIN) {
            firstAlarmTime.store(entry.getTriggerTime());
            episodeStart.store(receivedAt);
        }
    } else if (it != statusMap.end()) {
        statusMap.erase(it);
        arrivals.erase(entry.getPVName());
    }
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
    return statusMap;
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
    runEverySecond(&AlarmServerConnector::checkStatusMap, "checking the alarm status map.", watcherBeat);
}

void AlarmServerConnector::runEverySecond(void (AlarmServerConnector::*pass)(), const char* context,
                                          std::atomic<std::chrono::steady_clock::rep>& beat)
{
    // The flag is tested before each sleep: once cleared, the current sleep and
    // pass still run. A failed pass is reported and the next one runs.
    while (threadsRunning.load()) {
        beat.store(std::chrono::steady_clock::now().time_since_epoch().count());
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
    return !cmsClient || fresh(cmsClient->getReaderHeartbeat());
}

void AlarmServerConnector::checkStatusMap()
{
    {
        boost::mutex::scoped_lock lock(statusMapMutex);
        takeDesktopOutcome();
        checkEpisode();
    }
    // Mail waiting for a server goes on being tried after the alarms are gone.
    // The channel is the watcher's alone: starting an attempt (which copies
    // every PV listed for the worker) need not hold back the intake.
    mailChannel->pass(now());
}

void AlarmServerConnector::checkEpisode()
{
    if (statusMap.empty()) {
        if (episodeStart.load() == LONG_MIN)
            return;
        firstAlarmTime.store(LONG_MIN);
        episodeStart.store(LONG_MIN);
        if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
            clip->stop_internal();
        return;
    }

    AlarmConfiguration* settings = AlarmConfiguration::instance();
    if (isDue(episodeStart.load(), settings->getDesktopNotificationTimeout())) {
        prepareDesktopNotification();
        if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
            clip->start_internal();
    }
    if (isDue(episodeStart.load(), settings->getEMailNotificationTimeout()))
        prepareEMailNotification();
}

void AlarmServerConnector::takeDesktopOutcome()
{
    const std::optional<bool> shown = desktopChannel->takeOutcome();
    if (!shown)
        return;
    if (!*shown) {
        // Not shown: those of its PVs that still stand in the same alarm are
        // due again, in this very pass. The list is in name order, like the
        // map and the arrivals beside it: one walk finds them all.
        auto entry = statusMap.begin();
        auto arrival = arrivals.begin();
        for (const auto& [name, serial] : desktopShowing) {
            while (entry != statusMap.end() && entry->first < name)
                ++entry;
            while (arrival != arrivals.end() && arrival->first < name)
                ++arrival;
            if (entry == statusMap.end() || arrival == arrivals.end())
                break;
            if (entry->first == name && arrival->first == name && arrival->second.serial == serial)
                entry->second.setDesktopNotificationSent(false);
        }
    }
    desktopShowing.clear();
}

void AlarmServerConnector::prepareDesktopNotification()
{
    const unsigned int delay = AlarmConfiguration::instance()->getDesktopNotificationTimeout();
    // While a notification is under way, PVs that fall due wait for its outcome
    // and go with the next one.
    if (delay == 0 || !desktopChannel->idle())
        return;

    // The pass holds back the intake: entries already notified cost a look at
    // their flag only, and the arrivals (the same names in the same order as
    // the map) are walked beside it instead of looked up one by one.
    const long current = now();
    std::vector<AlarmStatusEntry> due;
    auto arrival = arrivals.begin();
    for (auto& [name, entry] : statusMap) {
        if (entry.getDesktopNotificationSent())
            continue;
        while (arrival != arrivals.end() && arrival->first < name)
            ++arrival;
        if (arrival == arrivals.end() || arrival->first != name)
            throw std::out_of_range("no arrival noted for the PV " + name);
        if (current >= arrival->second.receivedAt + static_cast<long>(delay)) {
            entry.setDesktopNotificationSent(true);
            if (due.empty())
                due.reserve(statusMap.size()); // room for the rest at once: no copies as it grows
            due.push_back(entry);
            desktopShowing.emplace_back(name, arrival->second.serial);
        }
    }
    if (due.empty() || desktopChannel->start(std::move(due)))
        return;
    // Not started: the next pass tries again.
    for (const auto& [name, serial] : desktopShowing)
        statusMap.at(name).setDesktopNotificationSent(false);
    desktopShowing.clear();
}

void AlarmServerConnector::prepareEMailNotification()
{
    if (desktopMode || AlarmConfiguration::instance()->getEMailNotificationTimeout() == 0)
        return;

    // The flag says that the PV is in the e-mail channel's hands, which keeps
    // it until a server has accepted a mail that lists it.
    std::vector<AlarmStatusEntry> due;
    for (auto& [name, entry] : statusMap) {
        if (!entry.getEmailNotificationSent()) {
            entry.setEmailNotificationSent(true);
            if (due.empty())
                due.reserve(statusMap.size());
            due.push_back(entry);
        }
    }
    if (!due.empty())
        mailChannel->add(due, now());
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
    const bool wanted = numberOfAlarms.load() != 0 && isDue(episodeStart.load(), delay);
    if (flashLightOn.exchange(wanted) != wanted)
        std::cout << (wanted ? "Flash light on!" : "Flash light off!") << std::endl;

    // A relay in an unknown state (at start, after a failed switch) gets the
    // command, and so does one that differs from what is wanted: a switch that
    // failed is tried again on every step.
    if (relayState != (wanted ? RelayState::On : RelayState::Off))
        driveRelay(wanted);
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
