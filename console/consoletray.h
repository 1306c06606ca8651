#ifndef PHAROLUX_CONSOLETRAY_H
#define PHAROLUX_CONSOLETRAY_H

#include "traylook.h"

#include <QIcon>
#include <QObject>

#include <string>

class KStatusNotifierItem;
class QAction;
class QMenu;
class QWidget;

namespace Pharolux {

// The console's item in the system tray: a status notifier item, which
// falls back to the classic tray where the desktop has no watcher of such
// items. Its icon and tool tip follow the TrayLook; its menu shows the list,
// opens the settings, silences the clip for the episode and quits; a click
// on it shows or hides the list.
class ConsoleTray : public QObject
{
    Q_OBJECT

public:
    // The window that a click shows and hides.
    explicit ConsoleTray(QWidget* window, QObject* parent = nullptr);
    ~ConsoleTray() override;

    void show(const TrayLook& look);
    void setSilenceEnabled(bool enabled);

    KStatusNotifierItem* item() const { return notifier; }
    QMenu* menu() const;
    QAction* silenceAction() const { return silence; }

    static QIcon icon(TrayLook::Icon which);

Q_SIGNALS:
    void showListRequested();
    void settingsRequested();
    void silenceRequested();
    void quitRequested();

private:
    KStatusNotifierItem* notifier;
    QAction* showList;
    QAction* settings;
    QAction* silence;
    QAction* quit;
    TrayLook::Icon shownIcon = TrayLook::Icon::Offline;
    bool iconSet = false;
    // What the item shows now: a look that is the same is not sent again.
    bool shownAttention = false;
    std::string shownTitle;
    std::string shownText;
};

} // namespace Pharolux

#endif
