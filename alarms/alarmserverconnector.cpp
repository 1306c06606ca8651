#include "alarmserverconnector.h"

#include "alarmconfiguration.h"
#include "beedo.h"
#include "desktopnotification.h"
#include "emailsender.h"
#include "exceptionhandler.h"
#include "flashlight.h"
#include "threadsignals.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace Pharolux {

namespace {

// How long the connector's destructor lets notifications still being sent finish.
const std::chrono::seconds notificationGracePeriod(10);

} // namespace

// Counts the detached notification threads. Held through a shared pointer by
// the connector and by every such thread, so that it outlives both.
struct AlarmServerConnector::NotificationThreadCount
{
    std::mutex mutex;
    std::condition_variable allDone;
    int running = 0;

    void started()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    void finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            allDone.notify_all();
    }
};

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts)
    : desktopMode(desktopMode)
    , beedoAlarm(beedoAlarm)
    , firstAlarmTime(LONG_MIN)
    , numberOfAlarms(0)
    , threadsRunning(false)
    , flashLightOn(false)
    , notificationThreads(std::make_shared<NotificationThreadCount>())
    , notificationsInitialised(false)
{
    if (parts == Parts::Everything)
        cmsClient.emplace(*this);
    if (!desktopMode && beedoAlarm)
        throw std::logic_error("The \"beedo\" optoacoustic alarm can only be used in desktop mode!");

    if (parts == Parts::Everything) {
        // Create the singletons that the threads use before starting them: a
        // singleton completes its construction before the connector's owner
        // does, so the static teardown destroys it only after the owner has
        // stopped and joined the threads.
        AlarmConfiguration::instance();
        if (!desktopMode) {
            FlashLight::instance();
            EMailSender::instance();
        }
        if (beedoAlarm)
            Beedo::instance();

        startThreads();
        DesktopNotification::initialise();
        notificationsInitialised = true;
    }
}

AlarmServerConnector::~AlarmServerConnector()
{
    stopThreads();
    if (!waitForNotificationThreads(notificationGracePeriod))
        std::cerr << "Stopping while notifications are still being sent." << std::endl;
    if (notificationsInitialised)
        DesktopNotification::shutdown();
    // No message may arrive once the map is being torn down.
    cmsClient.reset();
}

void AlarmServerConnector::startThreads()
{
    // Threads inherit the mask: they must never take the stop signals.
    ThreadSignals blocked;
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
        if (it == statusMap.end())
            statusMap.emplace(entry.getPVName(), entry);
        else
            it->second.update(entry);
        if (firstAlarmTime.load() == LONG_MIN)
            firstAlarmTime.store(entry.getTriggerTime());
    } else if (it != statusMap.end()) {
        statusMap.erase(it);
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
    return clock ? clock() : static_cast<long>(time(nullptr));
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
    runEverySecond(&AlarmServerConnector::checkStatusMap, "checking the alarm status map.");
}

void AlarmServerConnector::runEverySecond(void (AlarmServerConnector::*pass)(), const char* context)
{
    // The flag is tested before each sleep: once cleared, the current sleep and
    // pass still run. A failed pass is reported and the next one runs.
    while (threadsRunning.load()) {
        sleep(1);
        ReportExceptions(context, false, [this, pass] { (this->*pass)(); });
    }
}

void AlarmServerConnector::checkStatusMap()
{
    boost::mutex::scoped_lock lock(statusMapMutex);

    if (statusMap.empty()) {
        if (firstAlarmTime.load() == LONG_MIN)
            return;
        firstAlarmTime.store(LONG_MIN);
        if (beedoAlarm)
            Beedo::instance()->stop_internal();
        return;
    }

    AlarmConfiguration* settings = AlarmConfiguration::instance();
    if (isDue(firstAlarmTime.load(), settings->getDesktopNotificationTimeout())) {
        prepareDesktopNotification();
        if (beedoAlarm)
            Beedo::instance()->start_internal();
    }
    if (isDue(firstAlarmTime.load(), settings->getEMailNotificationTimeout()))
        prepareEMailNotification();
}

void AlarmServerConnector::prepareDesktopNotification()
{
    const unsigned int delay = AlarmConfiguration::instance()->getDesktopNotificationTimeout();
    if (delay == 0)
        return;

    std::vector<AlarmStatusEntry> due;
    for (auto& [name, entry] : statusMap) {
        if (!entry.getDesktopNotificationSent() && isDue(entry.getTriggerTime(), delay)) {
            entry.setDesktopNotificationSent(true);
            due.push_back(entry);
        }
    }
    startBatch(&AlarmServerConnector::sendDesktopNotification, std::move(due),
               &AlarmStatusEntry::setDesktopNotificationSent);
}

void AlarmServerConnector::prepareEMailNotification()
{
    if (desktopMode || AlarmConfiguration::instance()->getEMailNotificationTimeout() == 0)
        return;

    std::vector<AlarmStatusEntry> due;
    for (auto& [name, entry] : statusMap) {
        if (!entry.getEmailNotificationSent()) {
            entry.setEmailNotificationSent(true);
            due.push_back(entry);
        }
    }
    startBatch(&AlarmServerConnector::sendEMailNotification, std::move(due), &AlarmStatusEntry::setEmailNotificationSent);
}

void AlarmServerConnector::startBatch(void (*body)(std::vector<AlarmStatusEntry>), std::vector<AlarmStatusEntry> due,
                                      void (AlarmStatusEntry::*mark)(bool))
{
    if (due.empty())
        return;
    try {
        startNotificationThread(body, due);
    } catch (...) {
        // Not sent, so not marked: the next pass tries again.
        for (const AlarmStatusEntry& entry : due)
            (statusMap.at(entry.getPVName()).*mark)(false);
        throw;
    }
}

void AlarmServerConnector::startNotificationThread(void (*body)(std::vector<AlarmStatusEntry>),
                                                   std::vector<AlarmStatusEntry> entries)
{
    std::shared_ptr<NotificationThreadCount> count = notificationThreads;
    ThreadSignals blocked;
    count->started();
    try {
        boost::thread thread([body, entries = std::move(entries), count]() mutable {
            try {
                body(std::move(entries));
            } catch (...) {
                // The bodies report their own errors; nothing may leave a detached thread.
            }
            count->finished();
        });
        thread.detach();
    } catch (...) {
        count->finished();
        throw;
    }
}

bool AlarmServerConnector::waitForNotificationThreads(std::chrono::milliseconds limit)
{
    NotificationThreadCount& count = *notificationThreads;
    std::unique_lock<std::mutex> lock(count.mutex);
    return count.allDone.wait_for(lock, limit, [&count] { return count.running == 0; });
}

void AlarmServerConnector::sendEMailNotification(std::vector<AlarmStatusEntry> entries)
{
    EMailSender::sendAlarmNotification(entries);
}

void AlarmServerConnector::operateFlashLight()
{
    if (!desktopMode)
        runEverySecond(&AlarmServerConnector::operateFlashLightStep, "operating the flash light.");
}

void AlarmServerConnector::operateFlashLightStep()
{
    if (desktopMode)
        return;
    // The count and the episode start are read without the lock.
    if (!flashLightOn.load()) {
        if (numberOfAlarms.load() == 0)
            return;
        if (isDue(firstAlarmTime.load(), AlarmConfiguration::instance()->getLaboratoryNotificationTimeout()))
            switchFlashLightOn();
        if (!flashLightOn.load())
            return;
    }
    if (numberOfAlarms.load() == 0)
        switchFlashLightOff();
}

void AlarmServerConnector::switchFlashLightOn()
{
    if (AlarmConfiguration::instance()->getLaboratoryNotificationTimeout() == 0)
        return;
    flashLightOn.store(true);
    std::cout << "Flash light on!" << std::endl;
    FlashLight::switchOn();
}

void AlarmServerConnector::switchFlashLightOff()
{
    if (AlarmConfiguration::instance()->getLaboratoryNotificationTimeout() == 0)
        return;
    flashLightOn.store(false);
    std::cout << "Flash light off!" << std::endl;
    FlashLight::switchOff();
}

void AlarmServerConnector::sendDesktopNotification(std::vector<AlarmStatusEntry> entries)
{
    DesktopNotification::show(entries);
}

} // namespace Pharolux
