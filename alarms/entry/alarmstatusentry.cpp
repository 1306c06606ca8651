#include "alarmstatusentry.h"

#include <ctime>

namespace Pharolux {

AlarmStatusEntry::AlarmStatusEntry(const std::string& pvName, const std::string& severity,
                                   const std::string& status)
    : pvName(pvName)
    , severity(severity)
    , status(status)
    , triggerTime(static_cast<long>(time(nullptr)))
    , desktopNotificationSent(false)
    , emailNotificationSent(false)
{
}

void AlarmStatusEntry::update(const AlarmStatusEntry& other)
{
    if (triggerTime < other.triggerTime) {
        severity = other.severity;
        status = other.status;
    }
}

bool AlarmStatusEntry::operator==(const AlarmStatusEntry& other) const
{
    return pvName == other.pvName && severity == other.severity && status == other.status
        && triggerTime == other.triggerTime && desktopNotificationSent == other.desktopNotificationSent
        && emailNotificationSent == other.emailNotificationSent;
}

std::ostream& operator<<(std::ostream& stream, const AlarmStatusEntry& entry)
{
    stream << "PV: " << entry.getPVName() << "  Severity: " << entry.getSeverity()
           << "  Status: " << entry.getStatus() << "  Time: " << entry.getTriggerTime();
    return stream;
}

} // namespace Pharolux
