#ifndef PHAROLUX_CONSOLEBUSNAME_H
#define PHAROLUX_CONSOLEBUSNAME_H

#include <QDBusConnection>
#include <QObject>

namespace Pharolux {

// The console's name on the session bus, org.pharolux.Console, object
// /org/pharolux/Console, interface org.pharolux.Console1 with one method,
// ShowWindow: a second start of the console in the same session asks the
// first to show its window instead of running beside it.
class ConsoleBusName : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pharolux.Console1")

public:
    static constexpr const char* service = "org.pharolux.Console";
    static constexpr const char* path = "/org/pharolux/Console";

    explicit ConsoleBusName(QObject* parent = nullptr, const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~ConsoleBusName() override;

    // Takes the name; false (and said on standard error) when the bus or the
    // name cannot be had, which the console does without.
    bool registerOnBus();

    // Asks the console that holds the name to show its window; true when it answered.
    static bool askToShow(const QDBusConnection& bus = QDBusConnection::sessionBus());

public Q_SLOTS:
    Q_SCRIPTABLE void ShowWindow();

Q_SIGNALS:
    void showRequested();

private:
    QDBusConnection bus;
    bool registered = false;
};

} // namespace Pharolux

#endif
