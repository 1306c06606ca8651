#ifndef PHAROLUX_ALARMINTAKE_H
#define PHAROLUX_ALARMINTAKE_H

#include "alarmstatusentry.h"

#include <string>

namespace Pharolux {

// Where the subscription hands the alarm states it receives, on the broker's
// delivery thread. AlarmServerConnector is the one the daemon runs.
class AlarmIntake
{
public:
    virtual ~AlarmIntake() = default;

    // Called for every alarm-state message.
    virtual void notifyStatusChange(AlarmStatusEntry entry) = 0;
    // True when the severity means there is nothing to report: "OK" or acknowledged.
    virtual bool checkSeverityString(const std::string& severity) = 0;
};

} // namespace Pharolux

#endif
