/*
 * Builds, changes and compares alarm entries whose three texts sit in one shared, constant block.
 * A change of text never writes to that block but puts a new one in its place, so copies of the
 * entry made earlier keep what they had.
 */
#include "alarmstatusentry.h"

#include <ctime>

namespace Pharolux {

AlarmStatusEntry::AlarmStatusEntry(const std::string& pvName, const std::string& severity,
                                   const std::string& status)
    : texts(std::make_shared<const Texts>(Texts{pvName, severity, status}))
    , triggerTime(static_cast<long>(time(nullptr)))
    , desktopNotificationSent(false)
    , emailNotificationSent(false)
{
}

void AlarmStatusEntry::setSeverity(const std::string& value)
{
    texts = std::make_shared<const Texts>(Texts{texts->pvName, value, texts->status});
}

void AlarmStatusEntry::setStatus(const std::string& value)
{
    texts = std::make_shared<const Texts>(Texts{texts->pvName, texts->severity, value});
}

void AlarmStatusEntry::update(const AlarmStatusEntry& other)
{
    // Times are whole seconds: an entry stamped 100 ignores a report stamped 100 and takes one
    // stamped 101.
    if (triggerTime >= other.triggerTime)
        return;
    // The report of the same PV, as always in the map: its texts serve as they are.
    if (other.texts->pvName == texts->pvName)
        texts = other.texts;
    else
        texts = std::make_shared<const Texts>(Texts{texts->pvName, other.texts->severity, other.texts->status});
}

bool AlarmStatusEntry::operator==(const AlarmStatusEntry& other) const
{
    // Compares the texts by content, so entries built separately can be equal; a differing sent
    // flag makes them unequal.
    return getPVName() == other.getPVName() && getSeverity() == other.getSeverity() && getStatus() == other.getStatus()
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
