#ifndef PHAROLUX_ALARMRANKING_H
#define PHAROLUX_ALARMRANKING_H

#include "alarmstatusentry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Pharolux {

// Which alarms to name first when not all of them can be named (a storm of
// thousands in one mail or one notification): the most severe first, then
// the oldest, then by name.
class AlarmRanking
{
public:
    // Higher for the more severe, in the order of EPICS and the alarm server:
    // UNDEFINED, INVALID, MAJOR, MINOR; anything else lowest.
    static int severityRank(const std::string& severity);

    // The positions of the entries, the most pressing first.
    static std::vector<std::size_t> mostPressingFirst(const std::vector<AlarmStatusEntry>& entries);
};

} // namespace Pharolux

#endif
