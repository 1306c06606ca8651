#ifndef PHAROLUX_TESTALERTPANEL_H
#define PHAROLUX_TESTALERTPANEL_H

#include "daemontestcall.h"

#include <QMap>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

namespace Pharolux {

// The "Send test" button with what came of it: the daemon that runs sends a
// mail and a desktop notification marked as tests and switches the flash
// light on for a few seconds, with its saved settings; each channel's
// outcome is shown as it answers, or plainly why there is none.
class TestAlertPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TestAlertPanel(QWidget* parent);

    QPushButton* testButton() const { return button; }
    bool isRunning() const { return call.isRunning(); }
    void startTest();

    // What is shown for "E-mail", "Desktop notification" and "Flash light", and the line above them.
    QString shownOutcome(const QString& part) const;
    QString shownStatus() const;

private:
    struct Row
    {
        QLabel* icon;
        QLabel* name;
        QLabel* outcome;
    };

    void showOutcomes(const QList<DaemonTestCall::Outcome>& outcomes);
    void showFailure(const QString& reason);
    void setRow(Row& row, const QString& result, const QString& text);

    DaemonTestCall call;
    QPushButton* button;
    QLabel* status;
    QWidget* results;
    QGridLayout* grid;
    QMap<QString, Row> rows;
};

} // namespace Pharolux

#endif
