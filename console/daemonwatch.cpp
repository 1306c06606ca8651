/*
 * Keeps a picture of the daemon on the session bus by asking it GetStatus without blocking and
 * unpacking the answer into a fresh Status. The timer, the bus watcher and the daemon's Changed
 * signal all end in ask(), which has one call under way at a time; replied() replaces the known
 * status, emits changed() and asks once more if something came in meanwhile. gone() clears the
 * picture without asking. Nothing of this begins before start() is called.
 */
#include "daemonwatch.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

namespace Pharolux {

namespace {

const char* const service = "org.pharolux.Daemon";
const char* const path = "/org/pharolux/Daemon";
const char* const interface = "org.pharolux.Daemon1";

// A value of the dictionary that QtDBus left as an argument to read.
QDBusArgument argumentOf(const QVariant& value)
{
    return value.value<QDBusArgument>();
}

// Alarms a(sssxbb): PV, severity, status, since, told by e-mail, told on the desktop.
QHash<QString, DaemonWatch::Told> toldOf(const QVariant& value)
{
    QHash<QString, DaemonWatch::Told> told;
    // A missing or differently typed value gives an empty hash, as if no alarm stood.
    if (!value.canConvert<QDBusArgument>())
        return told;
    const QDBusArgument list = argumentOf(value);
    list.beginArray();
    while (!list.atEnd()) {
        QString pv;
        QString severity;
        QString status;
        qint64 since = 0;
        DaemonWatch::Told one;
        list.beginStructure();
        // The fields must be read in the order of the signature, so severity, status and since are
        // read too, although only the PV and the two flags are kept.
        list >> pv >> severity >> status >> since >> one.email >> one.desktop;
        list.endStructure();
        told.insert(pv, one);
    }
    list.endArray();
    return told;
}

// Channels a{sa{sv}}: whether each is in use.
void channelsOf(const QVariant& value, DaemonWatch::Status& status)
{
    if (!value.canConvert<QDBusArgument>())
        return;
    const QDBusArgument channels = argumentOf(value);
    channels.beginMap();
    while (!channels.atEnd()) {
        QString name;
        QVariantMap fields;
        channels.beginMapEntry();
        channels >> name >> fields;
        channels.endMapEntry();
        // A channel without this field counts as not in use. A name unknown here is passed over,
        // and a channel that is not listed keeps its default false.
        const bool inUse = fields.value(QStringLiteral("InUse")).toBool();
        if (name == QLatin1String("email"))
            status.emailInUse = inUse;
        else if (name == QLatin1String("desktop"))
            status.desktopInUse = inUse;
        else if (name == QLatin1String("flashlight"))
            status.flashLightInUse = inUse;
    }
    channels.endMap();
}

QStringList stringsOf(const QVariant& value)
{
    // The list may come still packed or already as a QStringList; both are read, and a missing
    // value gives an empty list.
    if (value.canConvert<QDBusArgument>()) {
        QStringList strings;
        argumentOf(value) >> strings;
        return strings;
    }
    return value.toStringList();
}

} // namespace

DaemonWatch::DaemonWatch(QObject* parent, const QDBusConnection& bus)
    : QObject(parent)
    , bus(bus)
{
    refresh.setInterval(refreshMs);
    connect(&refresh, &QTimer::timeout, this, &DaemonWatch::ask);
}

void DaemonWatch::start()
{
    if (!bus.isConnected()) {
        // Without a bus neither the timer nor the watcher is started, so this problem is told once
        // and nothing is asked later.
        known.problem = QStringLiteral("There is no session bus, so no daemon can be seen (%1).")
                            .arg(bus.lastError().message());
        Q_EMIT changed();
        return;
    }
    // The subscriptions come before the first question, so a change between the two is not missed.
    watcher = new QDBusServiceWatcher(QLatin1String(service), bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DaemonWatch::ask);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DaemonWatch::gone);
    // The slot is found by its name and signature at run time, so daemonChanged must remain a slot
    // that takes a QStringList.
    bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("Changed"), this,
                SLOT(daemonChanged(QStringList)));
    refresh.start();
    ask();
}

void DaemonWatch::daemonChanged(const QStringList&)
{
    ask();
}

void DaemonWatch::ask()
{
    // One question at a time; what changed meanwhile is asked right after.
    if (pending) {
        // One flag is enough: three changes during one call lead to one further question, whose
        // answer covers them all.
        askAgain = true;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), QStringLiteral("GetStatus"));
    // The timeout ends the call with an error when the daemon hangs, so pending does not block
    // later questions for good.
    pending = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, &DaemonWatch::replied);
}

void DaemonWatch::gone()
{
    // Nothing was known and no problem shown, so there is nothing to take back or to announce.
    if (!known.running && known.problem.isEmpty())
        return;
    known = Status();
    Q_EMIT changed();
}

void DaemonWatch::replied(QDBusPendingCallWatcher* call)
{
    // Cleared first, so that the ask() at the end can send again. The watcher is deleted later
    // because this runs within its own signal.
    pending = nullptr;
    call->deleteLater();
    const QDBusPendingReply<QVariantMap> reply = *call;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        Status none;
        // ServiceUnknown only means that no daemon runs: problem stays empty, and
        // SessionWords::daemon() chooses its words by that.
        if (error.type() != QDBusError::ServiceUnknown)
            none.problem = QStringLiteral("The daemon on the session bus did not tell how it is: %1")
                               .arg(error.message().isEmpty() ? error.name() : error.message());
        known = none;
    } else {
        const QVariantMap values = reply.value();
        // Built anew, so a key missing from this answer falls back to empty, false or 0 instead of
        // keeping the value of the last one.
        Status status;
        status.running = true;
        status.version = values.value(QStringLiteral("Version")).toString();
        status.instance = values.value(QStringLiteral("Instance")).toString();
        status.pairRole = values.value(QStringLiteral("PairRole")).toString();
        status.pairLeader = values.value(QStringLiteral("PairLeader")).toString();
        status.partners = stringsOf(values.value(QStringLiteral("PairPartners")));
        status.linkUp = values.value(QStringLiteral("LinkUp")).toBool();
        status.blind = values.value(QStringLiteral("Blind")).toBool();
        status.alarmCount = values.value(QStringLiteral("AlarmCount")).toUInt();
        status.told = toldOf(values.value(QStringLiteral("Alarms")));
        channelsOf(values.value(QStringLiteral("Channels")), status);
        known = status;
    }
    Q_EMIT changed();
    if (askAgain) {
        askAgain = false;
        ask();
    }
}

} // namespace Pharolux
