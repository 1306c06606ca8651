#ifndef PHAROLUX_ALARMSTATUSENTRY_H
#define PHAROLUX_ALARMSTATUSENTRY_H

#include <ostream>
#include <string>

namespace Pharolux {

// The alarm state of one PV as last received, stamped with the receipt time.
class AlarmStatusEntry
{
public:
    AlarmStatusEntry(const std::string& pvName, const std::string& severity, const std::string& status);

    AlarmStatusEntry(const AlarmStatusEntry&) = default;
    AlarmStatusEntry(AlarmStatusEntry&&) = default;
    AlarmStatusEntry& operator=(const AlarmStatusEntry&) = default;
    AlarmStatusEntry& operator=(AlarmStatusEntry&&) = default;

    const std::string& getPVName() const { return pvName; }
    const std::string& getSeverity() const { return severity; }
    const std::string& getStatus() const { return status; }
    long getTriggerTime() const { return triggerTime; }
    bool getDesktopNotificationSent() const { return desktopNotificationSent; }
    bool getEmailNotificationSent() const { return emailNotificationSent; }

    void setSeverity(const std::string& value) { severity = value; }
    void setStatus(const std::string& value) { status = value; }
    void setTriggerTime(long value) { triggerTime = value; }
    void setDesktopNotificationSent(bool value) { desktopNotificationSent = value; }
    void setEmailNotificationSent(bool value) { emailNotificationSent = value; }

    // Takes severity and status from a strictly newer report; the trigger time,
    // the name and the notification flags stay.
    void update(const AlarmStatusEntry& other);

    bool operator==(const AlarmStatusEntry& other) const;

private:
    std::string pvName;
    std::string severity;
    std::string status;
    long triggerTime;
    bool desktopNotificationSent;
    bool emailNotificationSent;
};

std::ostream& operator<<(std::ostream& stream, const AlarmStatusEntry& entry);

} // namespace Pharolux

#endif
