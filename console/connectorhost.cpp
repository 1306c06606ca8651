#include "connectorhost.h"

#include "alarmclip.h"
#include "stoprequest.h"

#include <QMetaObject>

#include <ctime>
#include <iostream>

namespace Pharolux {

namespace {

long wallNow()
{
    return static_cast<long>(std::time(nullptr));
}

// The parts of a view that the state shows; the pass's own moment changes
// every second and shows nothing.
bool sameShown(const StatusBoard::View& a, const StatusBoard::View& b)
{
    return a.alarms == b.alarms && a.alarmChanges == b.alarmChanges && a.alarmDue == b.alarmDue
        && a.clipSilenced == b.clipSilenced && a.linkUp == b.linkUp && a.linkDownSince == b.linkDownSince
        && a.linkLost == b.linkLost && a.blind == b.blind && a.blindByLink == b.blindByLink
        && a.blindSince == b.blindSince && a.desktop == b.desktop;
}

// A poll four times a pass: what the watcher found is shown within a quarter
// of a second.
const int pollMs = 250;

} // namespace

ConnectorHost::ConnectorHost(bool beedoAlarm, SettingsSource settings, QObject* parent)
    : QObject(parent)
    , beedoAlarm(beedoAlarm)
    , settings(std::move(settings))
{
    current.clipInUse = beedoAlarm;
    pollTimer.setInterval(pollMs);
    connect(&pollTimer, &QTimer::timeout, this, &ConnectorHost::poll);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &ConnectorHost::attempt);
}

ConnectorHost::~ConnectorHost()
{
    stop();
}

void ConnectorHost::start()
{
    attempt();
    pollTimer.start();
}

void ConnectorHost::enter(ConsoleState::Phase phase, const std::string& reason)
{
    current.phase = phase;
    current.phaseSince = wallNow();
    current.reason = reason;
    current.retryAt = 0;
    if (phase == ConsoleState::Phase::Failed || phase == ConsoleState::Phase::Lost) {
        current.retryAt = current.phaseSince + retryPauseSeconds;
        retryTimer.start(retryPauseSeconds * 1000);
    }
    current.view = StatusBoard::View();
    if (phase == ConsoleState::Phase::Running) {
        // Until the watcher's first pass: just subscribed, so the link is up.
        current.view.linkUp = true;
    } else {
        standing.clear();
        Q_EMIT alarmsChanged();
    }
    Q_EMIT stateChanged();
}

void ConnectorHost::attempt()
{
    if (stopped)
        return;
    if (builder.joinable()) {
        // The connector retired last is still stopping: a moment later.
        if (!builderDone.load()) {
            retryTimer.start(1000);
            return;
        }
        builder.join();
    }
    const AlarmSettings values = settings();
    current.brokerURI = values.brokerURI;
    current.topic = values.topic;
    enter(ConsoleState::Phase::Connecting);
    startBuilder(nullptr, values);
}

void ConnectorHost::startBuilder(std::shared_ptr<AlarmServerConnector> retired, std::optional<AlarmSettings> values)
{
    const bool clip = beedoAlarm;
    const bool shownElsewhere = elsewhere;
    builderDone.store(false);
    builder = std::thread([this, retired, values, clip, shownElsewhere]() mutable {
        if (retired) {
            if (!retired->shutdown()) {
                // A thread of it may still use it: it is left as it is.
                std::cerr << "A connector was left behind with a notification stuck in a server call." << std::endl;
                new std::shared_ptr<AlarmServerConnector>(retired);
            }
            retired.reset();
            // Its watcher no longer starts the clip: it stops with what it
            // sounded for, since a new subscription knows nothing of the
            // alarms until the alarm server next speaks of them.
            if (AlarmClip* installed = clip ? AlarmClip::installed() : nullptr)
                installed->stop_internal();
        }
        if (values) {
            Outcome made;
            try {
                made.connector = std::make_unique<AlarmServerConnector>(
                    true, clip, AlarmServerConnector::Parts::Everything, *values);
                made.connector->setDesktopShownElsewhere(shownElsewhere);
            } catch (const std::exception& error) {
                made.failure = error.what();
            } catch (...) {
                made.failure = "unknown error";
            }
            {
                std::lock_guard<std::mutex> lock(outcomeMutex);
                outcome.emplace(std::move(made));
            }
            // Dropped by Qt if the host is gone; the host joins this thread first.
            QMetaObject::invokeMethod(this, &ConnectorHost::takeOutcome, Qt::QueuedConnection);
        }
        builderDone.store(true);
    });
}

void ConnectorHost::joinBuilder()
{
    if (builder.joinable())
        builder.join();
}

void ConnectorHost::takeOutcome()
{
    std::optional<Outcome> made;
    {
        std::lock_guard<std::mutex> lock(outcomeMutex);
        made.swap(outcome);
    }
    if (!made)
        return;
    joinBuilder();
    if (stopped) {
        running = std::move(made->connector);
        return;
    }
    if (!made->connector) {
        // A stop asked meanwhile is no failure.
        if (StopRequest::isRaised())
            return;
        std::cerr << "The console could not subscribe to the alarm topic: " << made->failure << std::endl;
        enter(ConsoleState::Phase::Failed, made->failure);
        return;
    }
    running = std::move(made->connector);
    // Whatever the last word on the desktop was, it counts for this one.
    running->setDesktopShownElsewhere(elsewhere);
    enter(ConsoleState::Phase::Running);
    poll();
}

void ConnectorHost::poll()
{
    if (!running || current.phase != ConsoleState::Phase::Running)
        return;
    const StatusBoard::View view = running->status();
    // Nothing posted yet: the watcher has not passed since the subscription.
    if (view.passWallAt == 0)
        return;
    const bool alarmsMoved = view.alarms != current.view.alarms || view.alarmChanges != current.view.alarmChanges;
    if (sameShown(view, current.view))
        return;
    current.view = view;
    if (alarmsMoved) {
        standing = running->standingAlarms(listLimit);
        Q_EMIT alarmsChanged();
    }
    if (view.linkLost) {
        // Nothing more comes over this subscription: the map would only age.
        retire();
        enter(ConsoleState::Phase::Lost);
        return;
    }
    Q_EMIT stateChanged();
}

void ConnectorHost::retire()
{
    if (AlarmClip* clip = beedoAlarm ? AlarmClip::installed() : nullptr)
        clip->stop_internal();
    standing.clear();
    Q_EMIT alarmsChanged();
    // Stopped at once, on the builder thread (a second or more), so that its
    // watcher does not start the clip again meanwhile.
    startBuilder(std::shared_ptr<AlarmServerConnector>(running.release()), std::nullopt);
}

std::size_t ConnectorHost::unlisted() const
{
    return current.view.alarms > standing.size() ? current.view.alarms - standing.size() : 0;
}

void ConnectorHost::setDesktopShownElsewhere(bool shownElsewhere)
{
    if (elsewhere == shownElsewhere)
        return;
    elsewhere = shownElsewhere;
    if (running)
        running->setDesktopShownElsewhere(elsewhere);
}

void ConnectorHost::silenceClip()
{
    if (running)
        running->silenceClip();
}

bool ConnectorHost::stop()
{
    if (stopped)
        return !leftBehind;
    stopped = true;
    pollTimer.stop();
    retryTimer.stop();
    // Ends a wait for a failover broker at start (the connection polls it).
    // The request is for the whole process: raised only when there is a wait
    // to end.
    if (builder.joinable() && !builderDone.load())
        StopRequest::raise(0);
    joinBuilder();
    takeOutcome();
    if (running) {
        if (running->shutdown()) {
            running.reset();
        } else {
            leftBehind = true;
            running.release(); // a notification thread may still use it
        }
    }
    return !leftBehind;
}

} // namespace Pharolux
