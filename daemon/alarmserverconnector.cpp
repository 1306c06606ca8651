/*
 * Keeps the set of PVs in an unacknowledged alarm up to date from incoming entries.
 * notifyStatusChange asks checkSeverityString whether a PV enters or leaves the map, then
 * publishes the new size for readers that take no lock. The client built in the constructor
 * delivers into this object, so the destructor ends it first.
 */
#include "alarmserverconnector.h"

#include <stdexcept>

namespace Pharolux {

AlarmServerConnector::AlarmServerConnector(bool desktopMode, bool beedoAlarm, Parts parts)
    : desktopMode(desktopMode)
    , beedoAlarm(beedoAlarm)
    , firstAlarmTime(LONG_MIN)
    , numberOfAlarms(0)
{
    if (parts == Parts::Everything)
        cmsClient.emplace(*this);
    if (!desktopMode && beedoAlarm)
        throw std::logic_error("The \"beedo\" optoacoustic alarm can only be used in desktop mode!");
}

AlarmServerConnector::~AlarmServerConnector()
{
    // No message may arrive once the map is being torn down.
    cmsClient.reset();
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
    // Stored while the mutex is still held, so that two deliveries cannot publish their counts in
    // the wrong order.
    numberOfAlarms.store(statusMap.size());
}

bool AlarmServerConnector::checkSeverityString(const std::string& severity)
{
    static const std::string acknowledged = "_ACK";
    if (severity == "OK")
        return true;
    // For "MAJOR_ACK" the last 4 of 9 characters are compared; the size test keeps the subtraction
    // from wrapping round for texts shorter than the suffix.
    return severity.size() >= acknowledged.size()
        && severity.compare(severity.size() - acknowledged.size(), acknowledged.size(), acknowledged) == 0;
}

std::map<std::string, AlarmStatusEntry> AlarmServerConnector::getStatusMapCopy()
{
    boost::mutex::scoped_lock lock(statusMapMutex);
    return statusMap;
}

} // namespace Pharolux
