/*
 * Holds a copy of the standing alarms and, apart from it, what the daemon told of each PV, and
 * joins the two by PV name when a cell is read. Either half can therefore be replaced without the
 * other: setAlarms() resets the whole model, setDaemonTold() only announces a change of the last
 * column. Rows stay in the order given; for sorting, data() offers separate values under SortRole.
 */
#include "alarmlistmodel.h"

#include "noticetext.h"

#include <QBrush>
#include <QColor>

namespace Pharolux {

AlarmListModel::AlarmListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void AlarmListModel::setAlarms(const std::vector<AlarmServerConnector::StandingAlarm>& alarms)
{
    // The rows may change only between begin and end of the reset. Attached views drop their
    // selection with it, as old row numbers may now mean other PVs.
    beginResetModel();
    rows.clear();
    rows.reserve(alarms.size());
    for (const AlarmServerConnector::StandingAlarm& alarm : alarms)
        rows.push_back({QString::fromStdString(alarm.entry.getPVName()),
                        QString::fromStdString(alarm.entry.getSeverity()),
                        QString::fromStdString(alarm.entry.getStatus()), alarm.entry.getTriggerTime(), alarm.shown});
    endResetModel();
}

void AlarmListModel::setDaemonTold(const QHash<QString, DaemonWatch::Told>& told, bool runs)
{
    daemonTold = told;
    daemonRuns = runs;
    // With no rows there is no valid index to announce. With three rows the signal spans rows 0 to
    // 2.
    if (!rows.empty())
        Q_EMIT dataChanged(index(0, ToldBy), index(static_cast<int>(rows.size()) - 1, ToldBy));
}

// A row out of range, such as the -1 of an invalid index, gives an empty text.
QString AlarmListModel::pvAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)].pv : QString();
}

QString AlarmListModel::toldText(bool consoleShown, const DaemonWatch::Told* daemon)
{
    QStringList channels;
    if (consoleShown)
        channels << QStringLiteral("desktop (console)");
    if (daemon && daemon->email)
        channels << QStringLiteral("e-mail (daemon)");
    if (daemon && daemon->desktop)
        channels << QStringLiteral("desktop (daemon)");
    return channels.isEmpty() ? QStringLiteral("not yet") : channels.join(QStringLiteral(", "));
}

int AlarmListModel::severityRank(const QString& severity)
{
    static const QStringList order = {QStringLiteral("MINOR"), QStringLiteral("MAJOR"), QStringLiteral("INVALID"),
                                      QStringLiteral("UNDEFINED")};
    // indexOf() gives -1 for a severity not in the list, so that ranks 0, below MINOR at 1;
    // UNDEFINED ranks highest at 4. The match is case-sensitive.
    return order.indexOf(severity) + 1;
}

int AlarmListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a cell has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int AlarmListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
        return QVariant();
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    // Stays null when no daemon runs, whatever the hash holds, or when the daemon has no entry for
    // this PV; toldText() then names the console's channel at most.
    const DaemonWatch::Told* daemon = nullptr;
    if (daemonRuns) {
        const auto found = daemonTold.constFind(row.pv);
        if (found != daemonTold.constEnd())
            daemon = &found.value();
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case PV: return row.pv;
        case Severity: return row.severity;
        case Status: return row.status;
        case Since: return QString::fromStdString(NoticeText::timeText(row.since));
        case ToldBy: return toldText(row.consoleShown, daemon);
        default: return QVariant();
        }
    // As text, INVALID would sort before MAJOR, and times would sort by their spelling. Columns
    // without a value of their own sort by what they display.
    case SortRole:
        switch (index.column()) {
        case Severity: return severityRank(row.severity);
        case Since: return static_cast<qlonglong>(row.since);
        default: return data(index, Qt::DisplayRole);
        }
    case Qt::ForegroundRole:
        // Red from rank 2 up: MAJOR, INVALID and UNDEFINED. MINOR and unknown severities keep the
        // view's colour.
        if (index.column() == Severity && severityRank(row.severity) >= severityRank(QStringLiteral("MAJOR")))
            return QBrush(QColor(0xb0, 0x00, 0x00));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case PV: return QStringLiteral("PV");
    case Severity: return QStringLiteral("Severity");
    case Status: return QStringLiteral("Status");
    case Since: return QStringLiteral("In alarm since");
    case ToldBy: return QStringLiteral("Told by");
    default: return QVariant();
    }
}

} // namespace Pharolux
