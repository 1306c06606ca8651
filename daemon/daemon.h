#ifndef PHAROLUX_DAEMON_H
#define PHAROLUX_DAEMON_H

#include "alarmserverconnector.h"

#include <atomic>
#include <csignal>
#include <memory>

namespace Pharolux {

class ControlService;

// The process frame of pharolux-daemon: owns the alarm machinery, writes the
// status line every 3 seconds and stops in order on a termination signal.
class Daemon
{
public:
    static Daemon* instance();

    // The status loop, then the orderly stop; returns once a handled signal
    // has arrived or the daemon cannot go on (its broker lost for good).
    void run();
    // 0 after a stop by signal, 1 when the daemon could not go on.
    int exitStatus() const;

    static void signalReceiver(int signalNumber);

    bool isRunning() const { return running.load(); }

    ~Daemon();

    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

private:
    Daemon();

    void loop();
    // Writes the stop line and takes the alarm machinery down; once only
    // (from run(), or from the destructor after a fatal report).
    void stop();
    void takeStopSignals();
    void installSignalHandlers();
    void restorePreviousSignalHandlers();

    static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is written from a signal handler");
    std::atomic<bool> running;
    sighandler_t previousSigIntHandler;
    sighandler_t previousSigHupHandler;
    sighandler_t previousSigQuitHandler;
    sighandler_t previousSigUsr1Handler;
    sighandler_t previousSigUsr2Handler;
    sighandler_t previousSigTermHandler;
    bool stopped = false;
    AlarmServerConnector connector;
    // The daemon's face on the session bus, while the status loop runs; it
    // goes before the connector is taken down.
    std::unique_ptr<ControlService> face;
};

} // namespace Pharolux

#endif
