#ifndef PHAROLUX_ALARMSERVERCONNECTOR_H
#define PHAROLUX_ALARMSERVERCONNECTOR_H

#include "alarmstatusentry.h"
#include "cmsclient.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pharolux {

// Holds the PVs that are in an unacknowledged alarm and the start of the
// current alarm episode, and decides when people are alerted about them.
class AlarmServerConnector
{
public:
    // What a connector brings up besides its status map. Everything is what
    // the daemon runs; StatusMapOnly leaves out the broker subscription, the
    // threads and the notification library, for tests and hosts that feed
    // and drive the map themselves.
    enum class Parts { Everything, StatusMapOnly };

    AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts = Parts::Everything);
    ~AlarmServerConnector();

    AlarmServerConnector(const AlarmServerConnector&) = delete;
    AlarmServerConnector& operator=(const AlarmServerConnector&) = delete;

    // Called for every alarm-state message, on the broker's delivery thread.
    void notifyStatusChange(AlarmStatusEntry entry);

    // True when the severity means there is nothing to report: "OK" or acknowledged.
    bool checkSeverityString(const std::string& severity);

    // Safe to call without the mutex: the count is kept in an atomic beside the map.
    std::size_t getNumberOfAlarms() const { return numberOfAlarms.load(); }

    // Safe to call without the mutex; LONG_MIN while no episode is running.
    long getFirstAlarmTime() const { return firstAlarmTime.load(); }

    // A copy of the status map, taken under the mutex.
    std::map<std::string, AlarmStatusEntry> getStatusMapCopy();

    // One pass of the watcher: starts the notifications that are due.
    void checkStatusMap();

    // One step of the flash-light thread: switches the light as the map asks.
    void operateFlashLightStep();
    bool isFlashLightOn() const { return flashLightOn.load(); }

    // Bodies of the detached notification threads; they work on their own copies.
    // The desktop one shows one critical, never-expiring notification that lists
    // the PV names; failures are ignored. The e-mail one reports its own failures.
    static void sendDesktopNotification(std::vector<AlarmStatusEntry> entries);
    static void sendEMailNotification(std::vector<AlarmStatusEntry> entries);

    // Seconds since the epoch; time(NULL) unless a host or test sets another clock.
    void setClock(std::function<long()> newClock);

    // Waits, at most for the given time, until no notification thread runs any more.
    bool waitForNotificationThreads(std::chrono::milliseconds limit);

    struct NotificationThreadCount;

private:
    void startWatcher();
    void operateFlashLight();
    void runEverySecond(void (AlarmServerConnector::*pass)(), const char* context);
    void prepareDesktopNotification();
    void prepareEMailNotification();
    void switchFlashLightOn();
    void switchFlashLightOff();
    bool isDue(long start, unsigned int delay) const;
    long now() const;
    void startBatch(void (*body)(std::vector<AlarmStatusEntry>), std::vector<AlarmStatusEntry> due,
                    void (AlarmStatusEntry::*mark)(bool));
    void startNotificationThread(void (*body)(std::vector<AlarmStatusEntry>), std::vector<AlarmStatusEntry> entries);
    void startThreads();
    void stopThreads();

    bool desktopMode;
    bool beedoAlarm;
    std::map<std::string, AlarmStatusEntry> statusMap;
    boost::mutex statusMapMutex;
    // Readers outside the mutex (status loop, flash-light thread) see whole values.
    std::atomic<long> firstAlarmTime;
    std::atomic<std::size_t> numberOfAlarms;
    // After the map, its mutex and firstAlarmTime: built after them and gone
    // before them, since it delivers into the map the whole time in between.
    std::optional<CMSClient> cmsClient;
    std::atomic<bool> threadsRunning;
    // Written by the flash-light thread only; atomic so that hosts may look.
    std::atomic<bool> flashLightOn;
    boost::thread watcherThread;
    boost::thread flashLightThread;
    std::function<long()> clock;
    // Shared with the detached notification threads, which may outlive the connector.
    std::shared_ptr<NotificationThreadCount> notificationThreads;
    bool notificationsInitialised;
};

} // namespace Pharolux

#endif
