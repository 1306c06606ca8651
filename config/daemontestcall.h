#ifndef PHAROLUX_DAEMONTESTCALL_H
#define PHAROLUX_DAEMONTESTCALL_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusPendingCallWatcher;

namespace Pharolux {

// Asks the daemon that runs on the session bus (org.pharolux.Daemon) for a
// test alert through its channels, without blocking the dialog, and tells
// each channel's outcome, or in plain words why there is none (no daemon
// runs, no session bus, a test is under way).
class DaemonTestCall : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        QString channel; // "email", "desktop", "flashlight"
        QString result;  // "ok", "failed", "skipped"
        QString detail;
    };

    // A mail may take the SMTP server's time; a server that never answers is
    // the daemon's to give up on.
    static constexpr int replyTimeoutMs = 120000;

    explicit DaemonTestCall(QObject* parent = nullptr, const QDBusConnection& bus = QDBusConnection::sessionBus());

    // All channels when none are named.
    void start(const QStringList& channels = QStringList());
    bool isRunning() const { return watcher != nullptr; }

Q_SIGNALS:
    void finished(const QList<Pharolux::DaemonTestCall::Outcome>& outcomes);
    void failed(const QString& reason);

private:
    void replied(QDBusPendingCallWatcher* call);

    QDBusConnection bus;
    QDBusPendingCallWatcher* watcher = nullptr;
};

} // namespace Pharolux

#endif
