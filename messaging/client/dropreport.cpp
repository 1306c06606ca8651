/*
 * Counts dropped messages and decides when a log line tells of them; what is held back waits for a
 * later drop or tick.
 */
#include "dropreport.h"

#include <sstream>

namespace openwire {

void DropReport::dropped(const std::string& reason, Clock::time_point now)
{
    ++count;
    ++unreported;
    lastReason = reason;
    if (!reportedBefore || now - lastReport >= interval)
        write(now);
}

void DropReport::tick(Clock::time_point now)
{
    // With an interval of 10 s and a line written at 0 s, drops at 2 s and 5 s come out together
    // as 2 messages at the first tick from 10 s on.
    if (unreported > 0 && now - lastReport >= interval)
        write(now);
}

void DropReport::write(Clock::time_point now)
{
    std::ostringstream line;
    if (unreported == 1)
        line << "Message from the message broker dropped, the connection stays: " << lastReason;
    else
        line << unreported << " messages from the message broker dropped, the connection stays; the last: "
             << lastReason;
    line << " (" << count << (count == 1 ? " message" : " messages") << " dropped since the start)\n";
    // One write, so that lines of other threads do not interleave with it.
    out << line.str() << std::flush;
    unreported = 0;
    reportedBefore = true;
    lastReport = now;
}

} // namespace openwire
