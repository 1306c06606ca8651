#ifndef PHAROLUX_STOPSIGNALNOTIFIER_H
#define PHAROLUX_STOPSIGNALNOTIFIER_H

#include <QObject>

class QSocketNotifier;

namespace Pharolux {

// The stop signals (SIGTERM at the end of a session, SIGINT from a terminal,
// ...) as a Qt signal on the GUI thread, so that the console stops in order:
// a signal handler could do nothing of that. The signals must be blocked in
// every thread of the process (blockInThisThread() before any thread is
// made); they are then read from a signalfd.
class StopSignalNotifier : public QObject
{
    Q_OBJECT

public:
    // Blocks the stop signals in the calling thread and in every thread it
    // makes from now on.
    static void blockInThisThread();

    explicit StopSignalNotifier(QObject* parent = nullptr);
    ~StopSignalNotifier() override;

    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readSignal();

    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

} // namespace Pharolux

#endif
