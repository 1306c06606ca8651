/*
 * Lets one console process ask another on the same session bus to show its window. The first holds
 * the name through registerOnBus(); the second calls the static askToShow(), whose call arrives in
 * ShowWindow() and goes on as a signal.
 */
#include "consolebusname.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

#include <iostream>

namespace Pharolux {

ConsoleBusName::ConsoleBusName(QObject* parent, const QDBusConnection& bus)
    : QObject(parent)
    , bus(bus)
{
}

ConsoleBusName::~ConsoleBusName()
{
    if (registered) {
        bus.unregisterObject(QLatin1String(path));
        bus.unregisterService(QLatin1String(service));
    }
}

bool ConsoleBusName::registerOnBus()
{
    if (!bus.isConnected())
        return false;
    // The object goes up before the name is taken, since a caller may use the name as soon as it
    // is owned. If the name is refused, the object is withdrawn again.
    if (!bus.registerObject(QLatin1String(path), this, QDBusConnection::ExportScriptableSlots)) {
        std::cerr << "The console cannot offer " << path << " on the session bus." << std::endl;
        return false;
    }
    if (!bus.registerService(QLatin1String(service))) {
        std::cerr << "The console cannot take the name " << service << " on the session bus: "
                  << bus.lastError().message().toStdString() << std::endl;
        bus.unregisterObject(QLatin1String(path));
        return false;
    }
    registered = true;
    return true;
}

bool ConsoleBusName::askToShow(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                             QStringLiteral("org.pharolux.Console1"),
                                                             QStringLiteral("ShowWindow"));
    // At start, before any window: a short wait is no harm.
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 3000);
    // An error reply or no answer within 3 seconds gives false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

void ConsoleBusName::ShowWindow()
{
    Q_EMIT showRequested();
}

} // namespace Pharolux
