#ifndef PHAROLUX_CHECKPANEL_H
#define PHAROLUX_CHECKPANEL_H

#include "settingscheck.h"

#include <QMap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Pharolux {

class CheckSettingsFile;

// The "Check" button with what it finds: it has the daemon try the values
// the dialog shows, part by part, while the dialog stays usable, and shows
// each part's verdict as it comes. The button cancels a check under way.
class CheckPanel : public QWidget
{
    Q_OBJECT

public:
    // Makes the settings file to check, with the values shown.
    using SettingsWriter = std::function<std::unique_ptr<CheckSettingsFile>()>;

    CheckPanel(SettingsWriter writer, QWidget* parent);
    ~CheckPanel() override;

    QPushButton* checkButton() const { return button; }
    bool isRunning() const { return check.isRunning(); }
    void startCheck();
    void cancelCheck();

    // What is shown, for the parts "Broker", "E-mail", "Flash light" and
    // "Desktop notification" (and any other the daemon names), and the line
    // beside the button.
    QString shownVerdict(const QString& part) const;
    QString shownStatus() const;
    // The settings file the daemon said it read in the last check.
    QString reportedSettingsFile() const { return readPath; }

private:
    struct PartRow
    {
        QLabel* icon;
        QLabel* name;
        QLabel* verdict;
    };

    PartRow& row(const QString& part);
    void showLine(const SettingsCheck::Line& line);
    void showEnd(SettingsCheck::Outcome outcome, const QString& message);
    void showProgress();
    void setRow(PartRow& row, SettingsCheck::Verdict verdict, const QString& text);

    SettingsWriter writer;
    SettingsCheck check;
    std::unique_ptr<CheckSettingsFile> settings;
    QString settingsPath;
    QString readPath;
    bool anyFailed = false;
    QTimer ticker;
    QPushButton* button;
    QProgressBar* busy;
    QLabel* status;
    QWidget* results;
    QGridLayout* grid;
    QMap<QString, PartRow> rows;
};

} // namespace Pharolux

#endif
