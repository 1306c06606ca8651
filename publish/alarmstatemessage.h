#ifndef PHAROLUX_ALARMSTATEMESSAGE_H
#define PHAROLUX_ALARMSTATEMESSAGE_H

#include <string>
#include <utility>
#include <vector>

namespace Pharolux {

// One message as the alarm server publishes it on the alarm topic: the state
// of one PV (TEXT=STATE, NAME=epics://PV, SEVERITY, STATUS) or its idle
// message (TEXT=IDLE). All items are strings, as the alarm server sends them.
class AlarmStateMessage
{
public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    static AlarmStateMessage state(const std::string& pvName, const std::string& severity, const std::string& status);
    static AlarmStateMessage idle();

    // The severity as the alarm server writes it (upper case) when the word is
    // one of its severities, in any case; empty when it is not.
    static std::string severityNamed(const std::string& word);
    // The words severityNamed takes, for a message that names them.
    static const std::vector<std::string>& severities();
    // What the alarm server would send as the status with that severity when
    // none is given: an alarm status for an alarm or its acknowledgement.
    static std::string defaultStatus(const std::string& severity);
    // The PV's name as NAME carries it: behind "epics://", which a name that
    // already starts with it keeps once.
    static std::string nameItem(const std::string& pvName);

    const Items& items() const { return mapItems; }
    bool isIdle() const { return idleMessage; }
    // In a line for people: "det:hv MAJOR (HIHI_ALARM)" or "idle".
    std::string describe() const;

private:
    AlarmStateMessage(Items items, bool idle);

    Items mapItems;
    bool idleMessage;
};

} // namespace Pharolux

#endif
