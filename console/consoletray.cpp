/*
 * Shows the state of the alarms as a status notifier item and turns clicks in its menu into
 * signals, which leaves the acting to whoever connects to them. What to show is decided elsewhere
 * and arrives as a TrayLook; show() compares it with what was shown last and passes on just the
 * differences.
 */
#include "consoletray.h"

#include <KStatusNotifierItem>

#include <QAction>
#include <QMenu>
#include <QWidget>

// The icons are compiled in, so that the item looks the same before the
// program is installed and whatever the icon theme. A static library's
// resources are linked only when referred to; Q_INIT_RESOURCE must not be
// used inside a namespace.
static void initConsoleIcons()
{
    Q_INIT_RESOURCE(console);
}

namespace Pharolux {

QIcon ConsoleTray::icon(TrayLook::Icon which)
{
    // Done here rather than in the constructor because icon() is static and can be called without
    // a tray item.
    initConsoleIcons();
    switch (which) {
    case TrayLook::Icon::Quiet: return QIcon(QStringLiteral(":/icons/pharolux-console.svg"));
    case TrayLook::Icon::Alarm: return QIcon(QStringLiteral(":/icons/pharolux-console-alarm.svg"));
    // Leaves the switch for the return below it, so a value matched by no case gets the offline
    // icon too.
    case TrayLook::Icon::Offline: break;
    }
    return QIcon(QStringLiteral(":/icons/pharolux-console-offline.svg"));
}

ConsoleTray::ConsoleTray(QWidget* window, QObject* parent)
    : QObject(parent)
    , notifier(new KStatusNotifierItem(QStringLiteral("pharolux-console"), this))
{
    notifier->setCategory(KStatusNotifierItem::ApplicationStatus);
    notifier->setTitle(QStringLiteral("Pharolux console"));
    // Its own menu: no Quit that would skip the console's orderly stop.
    notifier->setStandardActionsEnabled(false);
    // KStatusNotifierItem shows or hides this window itself when the item is activated, without
    // any of the signals below. The window must therefore outlive the item.
    notifier->setAssociatedWidget(window);
    notifier->setAttentionIconByPixmap(icon(TrayLook::Icon::Alarm));

    QMenu* items = notifier->contextMenu();
    showList = items->addAction(QIcon::fromTheme(QStringLiteral("view-list-details")), QStringLiteral("Show the &alarms"));
    silence = items->addAction(QIcon::fromTheme(QStringLiteral("audio-volume-muted")), QStringLiteral("&Silence"));
    silence->setToolTip(QStringLiteral("Stops the alarm clip until no alarm is left; acknowledges nothing."));
    settings = items->addAction(QIcon::fromTheme(QStringLiteral("configure")), QStringLiteral("Se&ttings..."));
    items->addSeparator();
    quit = items->addAction(QIcon::fromTheme(QStringLiteral("application-exit")), QStringLiteral("&Quit"));
    connect(showList, &QAction::triggered, this, &ConsoleTray::showListRequested);
    connect(silence, &QAction::triggered, this, &ConsoleTray::silenceRequested);
    connect(settings, &QAction::triggered, this, &ConsoleTray::settingsRequested);
    connect(quit, &QAction::triggered, this, &ConsoleTray::quitRequested);
    // Nothing is known to sound yet; the owner switches it on when the clip does.
    setSilenceEnabled(false);
}

ConsoleTray::~ConsoleTray() = default;

QMenu* ConsoleTray::menu() const
{
    return notifier->contextMenu();
}

// Can be called as often as the words may change, even every second: an identical look sends
// nothing to the panel.
void ConsoleTray::show(const TrayLook& look)
{
    // Until the first look has been shown, shownAttention and shownIcon say nothing about the
    // item, so iconSet forces both the status and the icon through. It is set in the last block
    // because this test still has to read it as false on that first call.
    if (look.needsAttention != shownAttention || !iconSet) {
        notifier->setStatus(look.needsAttention ? KStatusNotifierItem::NeedsAttention : KStatusNotifierItem::Active);
        shownAttention = look.needsAttention;
    }
    if (look.toolTipTitle != shownTitle) {
        notifier->setToolTipTitle(QString::fromStdString(look.toolTipTitle));
        shownTitle = look.toolTipTitle;
    }
    if (look.toolTipText != shownText) {
        notifier->setToolTipSubTitle(QString::fromStdString(look.toolTipText));
        shownText = look.toolTipText;
    }
    if (!iconSet || look.icon != shownIcon) {
        const QIcon shown = icon(look.icon);
        notifier->setIconByPixmap(shown);
        notifier->setToolTipIconByPixmap(shown);
        shownIcon = look.icon;
        iconSet = true;
    }
}

void ConsoleTray::setSilenceEnabled(bool enabled)
{
    silence->setEnabled(enabled);
}

} // namespace Pharolux
