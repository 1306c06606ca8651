/*
 * Turns the daemon's status and the alarm settings into English sentences. Both functions only
 * read what they are given and keep nothing; they collect parts in lists and join them, so a part
 * that does not apply leaves no stray separator. daemon() describes the daemon itself, while
 * duties() sets the settings against it, taking a delay of 0 to mean that the channel is off.
 */
#include "sessionwords.h"

#include <QStringList>

namespace Pharolux {

namespace {

QString seconds(unsigned int value)
{
    return QStringLiteral("%1 s").arg(value);
}

} // namespace

QString SessionWords::daemon(const DaemonWatch::Status& status)
{
    // Without a running daemon the other fields hold only defaults, so they are not put into
    // words.
    if (!status.running)
        return status.problem.isEmpty() ? QStringLiteral("No pharolux-daemon runs on this session bus.")
                                        : status.problem;
    QStringList parts;
    parts << (status.linkUp ? QStringLiteral("its link is up") : QStringLiteral("its link is down"));
    if (status.blind)
        parts << QStringLiteral("it is blind");
    parts << (status.alarmCount == 1 ? QStringLiteral("1 alarm stands")
                                     : QStringLiteral("%1 alarms stand").arg(status.alarmCount));
    // The role must match these words exactly; any other, the empty one included, adds nothing.
    if (status.pairRole == QLatin1String("leading"))
        parts << (status.partners.isEmpty()
                      ? QStringLiteral("it leads the pair")
                      : QStringLiteral("it leads the pair (partner %1)").arg(status.partners.join(QStringLiteral(", "))));
    else if (status.pairRole == QLatin1String("standing by"))
        parts << (status.pairLeader.isEmpty() ? QStringLiteral("it stands by in the pair; no instance leads now")
                                              : QStringLiteral("it stands by in the pair; %1 leads").arg(status.pairLeader));
    // All three go into one arg() call, so a %1 within the version or instance is not taken for a
    // placeholder. With the link up, two alarms and no pair, the list reads "its link is up, 2
    // alarms stand".
    return QStringLiteral("pharolux-daemon %1 on this session (%2): %3.")
        .arg(status.version, status.instance, parts.join(QStringLiteral(", ")));
}

QString SessionWords::duties(const AlarmSettings& settings, const DaemonWatch::Status& status, bool desktopElsewhere)
{
    QStringList lines;
    QStringList daemonWork;
    // With emailDelay 60 and laboratoryDelay 120 the line asks for "e-mail after 60 s and the
    // flash light after 120 s"; with both 0 it is left out.
    if (settings.emailDelay != 0)
        daemonWork << QStringLiteral("e-mail after %1").arg(seconds(settings.emailDelay));
    if (settings.laboratoryDelay != 0)
        daemonWork << QStringLiteral("the flash light after %1").arg(seconds(settings.laboratoryDelay));
    if (!daemonWork.isEmpty()) {
        QString line = QStringLiteral("The settings ask for %1: that is the daemon's work; this console neither "
                                      "mails nor switches the relay.")
                           .arg(daemonWork.join(QStringLiteral(" and ")));
        if (!status.running)
            line += QStringLiteral(" No daemon runs in this session: one must run where they are to go out.");
        lines << line;
    }
    // The 0 is looked at first, since with notifications off it does not matter who would show
    // them. One of the three lines is added in every case, so the result is not empty.
    if (settings.desktopDelay == 0)
        lines << QStringLiteral("Desktop notifications are off (DesktopNotificationTimeout is 0).");
    else if (desktopElsewhere)
        lines << QStringLiteral("The daemon of this session shows the desktop notifications; this console shows "
                                "none of its own, so that each alarm is shown once.");
    else
        lines << QStringLiteral("This console shows a desktop notification once an alarm has stood for %1.")
                     .arg(seconds(settings.desktopDelay));
    return lines.join(QLatin1Char('\n'));
}

} // namespace Pharolux
