#ifndef PHAROLUX_ALARMLISTWINDOW_H
#define PHAROLUX_ALARMLISTWINDOW_H

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace Pharolux {

class AlarmListModel;

// The console's window: what stands, in a list that sorts by any column,
// with the state of the link to the broker above it, the daemon of the
// session and what the console leaves to it below, and the buttons to
// acknowledge the PVs chosen (where acknowledging is on), to silence the
// clip and to open the settings. Closing it only hides it: the tray item
// stays, and brings it back.
class AlarmListWindow : public QWidget
{
    Q_OBJECT

public:
    explicit AlarmListWindow(AlarmListModel* model, QWidget* parent = nullptr);

    // The alarm count and the clip's state, in bold; the link's state.
    void showState(const QString& alarms, const QString& link);
    // How many alarms are not listed (beyond the list's limit).
    void showUnlisted(std::size_t count);
    void showDaemon(const QString& daemon, const QString& duties);
    // The outcome of the last thing asked (an acknowledgement, saved settings).
    void showMessage(const QString& message);
    // Acknowledging is offered at all (AcknowledgeFromNotification) and can
    // be sent now (a link is up).
    void setAcknowledging(bool offered, bool possible);
    void setSilenceEnabled(bool enabled);

    QTreeView* list() const { return view; }
    QPushButton* acknowledgeButton() const { return acknowledge; }
    QPushButton* silenceButton() const { return silence; }
    QPushButton* settingsButton() const { return settings; }
    // The PVs of the rows chosen, in the order shown.
    QStringList selectedPVs() const;

Q_SIGNALS:
    void acknowledgeRequested(const QStringList& pvs);
    void silenceRequested();
    void settingsRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateAcknowledge();

    AlarmListModel* model;
    QSortFilterProxyModel* sorted;
    QLabel* alarmsLine;
    QLabel* linkLine;
    QTreeView* view;
    QLabel* unlistedLine;
    QLabel* daemonLine;
    QLabel* dutiesLine;
    QLabel* messageLine;
    QPushButton* acknowledge;
    QPushButton* silence;
    QPushButton* settings;
    QPushButton* closing;
    bool acknowledgePossible = false;
};

} // namespace Pharolux

#endif
