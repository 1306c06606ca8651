/*
 * Reads the blocked stop signals from a descriptor that the Qt event loop watches and passes each
 * on as stopRequested(). Blocking and reading share the set from stopSet(), because a signal left
 * unblocked would act on the process instead of waiting in the descriptor.
 */
#include "stopsignalnotifier.h"

#include "threadsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace Pharolux {

namespace {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : stopSignals)
        sigaddset(&set, signalNumber);
    return set;
}

} // namespace

void StopSignalNotifier::blockInThisThread()
{
    // Only these: Qt's own child processes (the settings dialog's Check)
    // still need SIGCHLD.
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalNotifier::StopSignalNotifier(QObject* parent)
    : QObject(parent)
{
    const sigset_t set = stopSet();
    // Non-blocking, so that the loop in readSignal() ends once nothing is left to read.
    fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        std::cerr << "The stop signals cannot be read (" << std::strerror(errno)
                  << "); stop the console from its menu." << std::endl;
        return;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignalNotifier::readSignal);
}

StopSignalNotifier::~StopSignalNotifier()
{
    // The notifier goes before its descriptor is closed, so it does not watch a closed one.
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void StopSignalNotifier::readSignal()
{
    signalfd_siginfo info {};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        Q_EMIT stopRequested(static_cast<int>(info.ssi_signo));
}

} // namespace Pharolux
