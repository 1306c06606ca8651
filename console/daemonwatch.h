#ifndef PHAROLUX_DAEMONWATCH_H
#define PHAROLUX_DAEMONWATCH_H

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Pharolux {

// Follows the daemon that runs on the session bus (org.pharolux.Daemon)
// through its D-Bus face, without ever waiting for it: whether one runs, its
// link and pair role, which of its channels are in use and whom it told of
// each standing alarm. It asks again when the daemon says that something
// changed, when it comes or goes, and every few seconds besides.
class DaemonWatch : public QObject
{
    Q_OBJECT

public:
    struct Told
    {
        bool email = false;
        bool desktop = false;
    };

    struct Status
    {
        bool running = false;
        QString version;
        QString instance;
        // "" without a pair, "leading", "standing by".
        QString pairRole;
        QString pairLeader;
        QStringList partners;
        bool linkUp = false;
        bool blind = false;
        unsigned int alarmCount = 0;
        bool emailInUse = false;
        bool desktopInUse = false;
        bool flashLightInUse = false;
        // Whom it told of each alarm that stands, by PV.
        QHash<QString, Told> told;
        // Why nothing is known of a daemon that seems to run, or of the bus.
        QString problem;
    };

    static constexpr int replyTimeoutMs = 5000;
    static constexpr int refreshMs = 10000;

    explicit DaemonWatch(QObject* parent = nullptr, const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Asks at once, and from then on as said above.
    void start();
    const Status& status() const { return known; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    // The daemon's signal Changed(as).
    void daemonChanged(const QStringList& what);

private:
    void ask();
    void replied(QDBusPendingCallWatcher* call);
    void gone();

    QDBusConnection bus;
    QDBusServiceWatcher* watcher = nullptr;
    QDBusPendingCallWatcher* pending = nullptr;
    bool askAgain = false;
    QTimer refresh;
    Status known;
};

} // namespace Pharolux

#endif
