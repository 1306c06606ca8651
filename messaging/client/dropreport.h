#ifndef PHAROLUX_OPENWIRE_DROPREPORT_H
#define PHAROLUX_OPENWIRE_DROPREPORT_H

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace openwire {

// Tells about messages dropped because they cannot be taken (a body that does
// not decode, one over a limit), without flooding the log: the first drop at
// once, later ones at most once per interval, with their count and the last
// reason.
class DropReport
{
public:
    using Clock = std::chrono::steady_clock;

    DropReport(std::ostream& out, Clock::duration interval) : out(out), interval(interval) {}

    void dropped(const std::string& reason, Clock::time_point now);
    // Writes what was held back once the interval is over.
    void tick(Clock::time_point now);

    std::uint64_t total() const { return count; }

private:
    void write(Clock::time_point now);

    std::ostream& out;
    const Clock::duration interval;
    std::uint64_t count = 0;
    std::uint64_t unreported = 0;
    std::string lastReason;
    bool reportedBefore = false;
    Clock::time_point lastReport;
};

} // namespace openwire

#endif
