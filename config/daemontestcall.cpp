/*
 * Sends one asynchronous D-Bus call at a time and turns its reply into a single signal. start()
 * stores the pending watcher and returns; the event loop later runs replied(), which ends in
 * finished() with the decoded list or in failed() with a text for the operator. The watcher
 * pointer doubles as the busy flag behind isRunning(), so it is set once a call is out and cleared
 * as soon as its reply is in.
 */
#include "daemontestcall.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Pharolux {

DaemonTestCall::DaemonTestCall(QObject* parent, const QDBusConnection& bus)
    : QObject(parent)
    , bus(bus)
{
}

// A start() during a running call is dropped without a signal. Without a bus, failed() is emitted
// before start() returns, so a caller must have its own state set up first.
void DaemonTestCall::start(const QStringList& channels)
{
    if (watcher)
        return;
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        Q_EMIT failed(QStringLiteral("There is no session bus, so no daemon can be reached%1.")
                          .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.pharolux.Daemon"),
                                                       QStringLiteral("/org/pharolux/Daemon"),
                                                       QStringLiteral("org.pharolux.Daemon1"), QStringLiteral("SendTest"));
    call << channels;
    // As a child of this object the watcher is destroyed with it, at the latest.
    watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DaemonTestCall::replied);
}

void DaemonTestCall::replied(QDBusPendingCallWatcher* call)
{
    // Cleared before a signal goes out, so that a slot on finished() or failed() finds isRunning()
    // false and may start the next call. The watcher is still emitting and is read below, hence
    // deleteLater() and not delete.
    watcher = nullptr;
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error = call->error();
        switch (error.type()) {
        case QDBusError::ServiceUnknown:
            Q_EMIT failed(QStringLiteral("No Pharolux daemon runs on this session bus: nobody answers as "
                                         "org.pharolux.Daemon. Start it (systemctl --user start pharolux-daemon) "
                                         "and try again."));
            return;
        case QDBusError::NoReply:
        case QDBusError::Timeout:
            Q_EMIT failed(QStringLiteral("The daemon did not answer within %1 s.").arg(replyTimeoutMs / 1000));
            return;
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownObject:
            Q_EMIT failed(QStringLiteral("The daemon that runs knows no test alert; it may be older than this "
                                         "dialog (%1).").arg(error.message()));
            return;
        default:
            Q_EMIT failed(error.message().isEmpty() ? error.name() : error.message());
            return;
        }
    }
    QList<Outcome> outcomes;
    if (reply.arguments().isEmpty()) {
        Q_EMIT failed(QStringLiteral("The daemon's answer holds no outcomes."));
        return;
    }
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    // Each element is a structure of three strings that must be read in this order. An empty array
    // ends in finished() with an empty list, not in failed().
    while (!list.atEnd()) {
        Outcome outcome;
        list.beginStructure();
        list >> outcome.channel >> outcome.result >> outcome.detail;
        list.endStructure();
        outcomes.append(outcome);
    }
    list.endArray();
    Q_EMIT finished(outcomes);
}

} // namespace Pharolux
