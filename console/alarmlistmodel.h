#ifndef PHAROLUX_ALARMLISTMODEL_H
#define PHAROLUX_ALARMLISTMODEL_H

#include "alarmserverconnector.h"
#include "daemonwatch.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace Pharolux {

// The standing alarms as the console lists them: one row a PV, with its
// severity, status, since when it is in alarm and which channels told of
// it: this console's desktop notification, and the daemon's e-mail and
// desktop notification where a daemon runs in the session. Sorting is the
// view's (a proxy); SortRole gives the values to sort by.
class AlarmListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { PV, Severity, Status, Since, ToldBy, ColumnCount };
    // Severity by how pressing it is, the time as a number.
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit AlarmListModel(QObject* parent = nullptr);

    // The console's own alarms, replacing the rows.
    void setAlarms(const std::vector<AlarmServerConnector::StandingAlarm>& alarms);
    // Whom the daemon told of each PV (empty: no daemon runs).
    void setDaemonTold(const QHash<QString, DaemonWatch::Told>& told, bool daemonRuns);

    // The PV of a row.
    QString pvAt(int row) const;
    // "desktop (console)", "e-mail (daemon)", ... joined; "not yet" when none.
    static QString toldText(bool consoleShown, const DaemonWatch::Told* daemon);
    // How pressing a severity is, for sorting: the higher, the more.
    static int severityRank(const QString& severity);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString pv;
        QString severity;
        QString status;
        long since;
        bool consoleShown;
    };

    std::vector<Row> rows;
    QHash<QString, DaemonWatch::Told> daemonTold;
    bool daemonRuns = false;
};

} // namespace Pharolux

#endif
