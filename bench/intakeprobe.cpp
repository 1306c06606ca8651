/*
 * Times notifyStatusChange calls on a thread of its own and keeps the longest, which stop()
 * returns.
 */
#include "intakeprobe.h"

#include "alarmserverconnector.h"
#include "alarmstatusentry.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Pharolux {

IntakeProbe::IntakeProbe(AlarmServerConnector& connector, const std::string& pv)
    : thread(&IntakeProbe::run, this, std::ref(connector), pv)
{
}

IntakeProbe::~IntakeProbe()
{
    // After an explicit stop() the thread is no longer joinable, and a second join would throw.
    if (thread.joinable())
        stop();
}

double IntakeProbe::stop()
{
    running.store(false);
    // Joined before the read, since longest is a plain double that the thread writes until it
    // ends.
    thread.join();
    return longest;
}

void IntakeProbe::run(AlarmServerConnector& connector, const std::string& pv)
{
    using Clock = std::chrono::steady_clock;
    for (unsigned int n = 0; running.load(); ++n) {
        AlarmStatusEntry entry(pv, "MAJOR", n % 2 ? "HIGH_ALARM" : "HIHI_ALARM");
        // The entry is built before the clock starts, so its construction is not counted.
        const auto start = Clock::now();
        connector.notifyStatusChange(std::move(entry));
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace Pharolux
