#ifndef PHAROLUX_ALARMSERVERCONNECTOR_H
#define PHAROLUX_ALARMSERVERCONNECTOR_H

#include "alarmstatusentry.h"
#include "cmsclient.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <climits>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace Pharolux {

// Holds the PVs that are in an unacknowledged alarm and the start of the
// current alarm episode.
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

private:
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
};

} // namespace Pharolux

#endif
