#ifndef PHAROLUX_BENCH_INTAKEPROBE_H
#define PHAROLUX_BENCH_INTAKEPROBE_H

#include <atomic>
#include <string>
#include <thread>

namespace Pharolux {

class AlarmServerConnector;

// Stands in for the intake while a watcher pass runs: an update of a standing
// PV every 100 µs or so, each timed from the call to its return. The longest
// is how long the pass held the intake back.
class IntakeProbe
{
public:
    IntakeProbe(AlarmServerConnector& connector, const std::string& pv);
    ~IntakeProbe();

    IntakeProbe(const IntakeProbe&) = delete;
    IntakeProbe& operator=(const IntakeProbe&) = delete;

    // Ends the probe; the longest wait of a call, in milliseconds.
    double stop();

private:
    void run(AlarmServerConnector& connector, const std::string& pv);

    std::atomic<bool> running{true};
    double longest = 0;
    std::thread thread;
};

} // namespace Pharolux

#endif
