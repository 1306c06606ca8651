#include "daemon.h"

#include "controlservice.h"
#include "exceptionhandler.h"
#include "exitwithoutteardown.h"
#include "noticetext.h"
#include "systemdnotifier.h"
#include "watchdog.h"
#include "stoprequest.h"
#include "threadsignals.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <unistd.h>

namespace Pharolux {

namespace {

// How the signal handler finds the instance.
//
// The handlers are installed inside the constructor, that is while the
// function-local static of instance() is still being initialised. A handler
// that called instance() in that window would re-enter the guarded
// initialisation: on the constructing thread that is undefined (GCC aborts),
// on any other thread it blocks inside a signal handler until construction
// ends. So the constructor publishes its own address here, before the first
// handler is installed, and the handler only ever reads this lock-free atomic
// pointer. A signal that arrives between the installation and the end of
// construction therefore clears the flag at once; run() then sees it and
// returns without a pass, and the daemon stops in order.
//
// The handlers are in place before the connector is built, since that may
// wait long for a failover broker; a stop signal then also raises the
// StopRequest, which ends the wait, and instance() stops in order.
std::atomic<Daemon*> signalTarget{nullptr};
static_assert(std::atomic<Daemon*>::is_always_lock_free, "read from a signal handler");

std::string timeStamp()
{
    return NoticeText::timeText(static_cast<long>(std::time(nullptr)));
}

// A stop signal that came while the connector was still being built (the
// wait for the broker) is no failure: the daemon stops in order.
void stopIfAskedDuringStart()
{
    if (!StopRequest::isRaised() || StopRequest::exitStatus() != 0)
        return;
    std::cout << timeStamp() << ": Stopping Pharolux daemon..." << std::endl;
    std::exit(0);
}

sighandler_t currentDisposition(int signalNumber)
{
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

} // namespace

// Teardown order of the singletons.
//
// Objects with static storage are destroyed in the reverse order in which
// their construction completed. The Daemon's construction completes only
// after its connector has been built, and the connector itself creates every
// singleton that its threads use (settings, flash light, e-mail sender, Beedo)
// before it starts those threads. So all of them complete before the Daemon,
// are destroyed after it, and are still usable while the connector's
// destructor stops and joins its threads.
Daemon* Daemon::instance()
{
    try {
        static Daemon global_instance;
        return &global_instance;
    } catch (std::exception& exception) {
        stopIfAskedDuringStart();
        ExceptionHandler(exception, "starting the Pharolux daemon.", true);
    } catch (...) {
        stopIfAskedDuringStart();
        ExceptionHandler("starting the Pharolux daemon.", true);
    }
    std::exit(1);
}

Daemon::Daemon()
    : running(true)
    , previousSigIntHandler(currentDisposition(SIGINT))
    , previousSigHupHandler(currentDisposition(SIGHUP))
    , previousSigQuitHandler(currentDisposition(SIGQUIT))
    , previousSigUsr1Handler(currentDisposition(SIGUSR1))
    , previousSigUsr2Handler(currentDisposition(SIGUSR2))
    , previousSigTermHandler(currentDisposition(SIGTERM))
    // The stop signals are taken from here on: building the connector may
    // wait long for its broker.
    , connector((takeStopSignals(), false), false)
{
    std::cout << timeStamp() << ": Starting Pharolux daemon..." << std::endl;
}

Daemon::~Daemon()
{
    stop();
}

void Daemon::stop()
{
    if (stopped)
        return;
    stopped = true;
    SystemdNotifier::stopping();
    std::cout << timeStamp() << ": Stopping Pharolux daemon..." << std::endl;
    // After a fatal report the handlers are still ours; a signal during the
    // rest of the teardown must not reach an object that is going away.
    const bool fatal = running.exchange(false);
    if (fatal)
        restorePreviousSignalHandlers();
    signalTarget.store(nullptr);
    // Nobody may ask the connector anything while it goes.
    face.reset();

    // The connector's threads are stopped here, while every singleton they use
    // is still alive. An e-mail or a desktop notification that is still stuck
    // in a server call after the grace period cannot be interrupted: its
    // thread would go on using the mail classes, the settings store and Qt's
    // and libnotify's own statics, which the rest of the static teardown
    // destroys. So in that case the process leaves at once, with the exit
    // status it was ending with, and runs no further destructors; the
    // connector has already said what was not delivered.
    if (!connector.shutdown())
        exitWithoutTeardown(fatal ? 1 : 0);
}

void Daemon::takeStopSignals()
{
    signalTarget.store(this);
    installSignalHandlers();
    // A signal taken while the handlers were still being installed restored
    // the dispositions known so far; the ones installed after it must go too,
    // so that the next signal meets the previous disposition.
    if (!running.load())
        restorePreviousSignalHandlers();
}

void Daemon::installSignalHandlers()
{
    previousSigIntHandler = signal(SIGINT, &Daemon::signalReceiver);
    previousSigHupHandler = signal(SIGHUP, &Daemon::signalReceiver);
    previousSigQuitHandler = signal(SIGQUIT, &Daemon::signalReceiver);
    previousSigUsr1Handler = signal(SIGUSR1, &Daemon::signalReceiver);
    previousSigUsr2Handler = signal(SIGUSR2, &Daemon::signalReceiver);
    previousSigTermHandler = signal(SIGTERM, &Daemon::signalReceiver);
}

void Daemon::restorePreviousSignalHandlers()
{
    signal(SIGINT, previousSigIntHandler);
    signal(SIGHUP, previousSigHupHandler);
    signal(SIGQUIT, previousSigQuitHandler);
    signal(SIGUSR1, previousSigUsr1Handler);
    signal(SIGUSR2, previousSigUsr2Handler);
    signal(SIGTERM, previousSigTermHandler);
}

void Daemon::signalReceiver(int signalNumber)
{
    bool handled = false;
    for (int candidate : stopSignals)
        handled = handled || candidate == signalNumber;
    if (!handled)
        return;

    Daemon* daemon = signalTarget.load();
    if (!daemon)
        return;
    daemon->running.store(false);
    StopRequest::raise(0);
    daemon->restorePreviousSignalHandlers();
}

int Daemon::exitStatus() const
{
    return StopRequest::exitStatus();
}

void Daemon::run()
{
    // Constructed means subscribed: from here on alarms are taken in.
    face = std::make_unique<ControlService>(connector, PHAROLUX_VERSION);
    SystemdNotifier::ready();
    loop();
    // The orderly stop comes here, before main returns: in the static
    // teardown that follows, statics made after the daemon (Qt's network
    // globals, made by the first e-mail) are already gone while a
    // notification thread may still use them.
    stop();
}

void Daemon::loop()
{
    // A thread counts as hung once it has not gone round its loop (about once
    // a second) for a minute; generous, since an attempt to reach the broker
    // may block for its connection time-out. The watchdog ends with the loop,
    // before the stop takes the threads down.
    const std::chrono::seconds progressLimit(60);
    Watchdog watchdog(
        SystemdNotifier::watchdogPingInterval(),
        [this, progressLimit] { return connector.threadsMakingProgress(progressLimit); }, &SystemdNotifier::watchdog);

    ReportExceptions("running the Pharolux daemon.", true, [this] {
        // A broker lost for good raises the StopRequest with status 1: the
        // daemon cannot know the alarm states any more and must not say
        // "No alarms active." as if it did.
        while (running.load() && !StopRequest::isRaised()) {
            sleep(3);
            if (StopRequest::exitStatus() != 0)
                break;
            const std::size_t alarms = connector.getNumberOfAlarms();
            const std::string status =
                alarms != 0 ? "Number of active alarms: " + std::to_string(alarms) : std::string("No alarms active.");
            std::cout << timeStamp() << ": " << status << std::endl;
            SystemdNotifier::status(status);
        }
    });
}

} // namespace Pharolux
