/*
 * Lays out the list of alarms with text lines around it and buttons below, and decides nothing
 * about alarms itself. The owner pushes texts and button states in through the show and set
 * methods; clicks go out as signals, except Close, which just hides the window. The view works on
 * a sorting proxy over the model, so its row numbers are not the model's and must be mapped back
 * before a PV is looked up. Whether Acknowledge can be pressed hangs on both the owner's word and
 * the selection, which updateAcknowledge() brings together.
 */
#include "alarmlistwindow.h"

#include "alarmlistmodel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace Pharolux {

namespace {

// The object name lets a style sheet or findChild() reach the line. Wrapping keeps a long text
// from widening the window, and the text can be selected for copying.
QLabel* wrappedLine(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The model is neither copied nor made a child here, so it has to outlive its use by the window.
// The proxy and the widgets are children and go with the window.
AlarmListWindow::AlarmListWindow(AlarmListModel* model, QWidget* parent)
    : QWidget(parent)
    , model(model)
    , sorted(new QSortFilterProxyModel(this))
    , alarmsLine(wrappedLine(this, QStringLiteral("alarmsLine")))
    , linkLine(wrappedLine(this, QStringLiteral("linkLine")))
    , view(new QTreeView(this))
    , unlistedLine(wrappedLine(this, QStringLiteral("unlistedLine")))
    , daemonLine(wrappedLine(this, QStringLiteral("daemonLine")))
    , dutiesLine(wrappedLine(this, QStringLiteral("dutiesLine")))
    , messageLine(wrappedLine(this, QStringLiteral("messageLine")))
    , acknowledge(new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok-apply")), QStringLiteral("&Acknowledge"), this))
    , silence(new QPushButton(QIcon::fromTheme(QStringLiteral("audio-volume-muted")), QStringLiteral("&Silence"), this))
    , settings(new QPushButton(QIcon::fromTheme(QStringLiteral("configure")), QStringLiteral("Se&ttings..."), this))
    , closing(new QPushButton(QIcon::fromTheme(QStringLiteral("window-close")), QStringLiteral("&Close"), this))
{
    setWindowTitle(QStringLiteral("Pharolux console"));
    setObjectName(QStringLiteral("alarmListWindow"));
    QFont bold = alarmsLine->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    alarmsLine->setFont(bold);

    sorted->setSourceModel(model);
    // Has the proxy compare severity ranks and times as numbers instead of the displayed texts.
    sorted->setSortRole(AlarmListModel::SortRole);
    view->setObjectName(QStringLiteral("alarmList"));
    view->setModel(sorted);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSortingEnabled(true);
    // Several PVs can be acknowledged at once. Selection goes by whole rows, which selectedPVs()
    // relies on, as selectedRows() returns only rows that are selected in full.
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Most pressing first until the operator sorts otherwise.
    view->sortByColumn(AlarmListModel::Severity, Qt::DescendingOrder);
    // Each cell whole; the channels take what is left.
    view->header()->setStretchLastSection(true);
    for (int column = AlarmListModel::PV; column < AlarmListModel::ToldBy; ++column)
        view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    view->setToolTip(QStringLiteral("The PVs in an alarm that nobody has acknowledged yet. Click a column's title "
                                    "to sort by it."));

    acknowledge->setObjectName(QStringLiteral("acknowledgeButton"));
    acknowledge->setToolTip(QStringLiteral("Sends the alarm server an acknowledgement of each PV chosen in the list, "
                                           "as any alarm console does; the PVs leave the list once it answers."));
    silence->setObjectName(QStringLiteral("silenceButton"));
    silence->setToolTip(QStringLiteral("Stops the alarm clip until no alarm is left; it sounds again for the next "
                                       "alarms. Acknowledges nothing."));
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setToolTip(QStringLiteral("Opens the settings that the console and the daemon share."));
    closing->setObjectName(QStringLiteral("closeButton"));
    closing->setToolTip(QStringLiteral("Hides this window; the console stays in the system tray."));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(acknowledge);
    buttons->addWidget(silence);
    buttons->addStretch(1);
    buttons->addWidget(settings);
    buttons->addWidget(closing);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(alarmsLine);
    layout->addWidget(linkLine);
    layout->addWidget(view, 1);
    layout->addWidget(unlistedLine);
    layout->addWidget(daemonLine);
    layout->addWidget(dutiesLine);
    layout->addWidget(messageLine);
    layout->addLayout(buttons);
    // These two lines take no room until showUnlisted() or showMessage() has something to say.
    unlistedLine->hide();
    messageLine->hide();
    resize(760, 420);

    // The PVs are collected at the time of the click, and an empty choice sends no request.
    connect(acknowledge, &QPushButton::clicked, this, [this] {
        const QStringList pvs = selectedPVs();
        if (!pvs.isEmpty())
            Q_EMIT acknowledgeRequested(pvs);
    });
    connect(silence, &QPushButton::clicked, this, &AlarmListWindow::silenceRequested);
    connect(settings, &QPushButton::clicked, this, &AlarmListWindow::settingsRequested);
    connect(closing, &QPushButton::clicked, this, &QWidget::hide);
    // The view gets a new selection model with setModel(), so this connection has to come after
    // that call.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AlarmListWindow::updateAcknowledge);
    // A reset clears the selection without selectionChanged, so the button would stay enabled with
    // nothing chosen. The proxy was connected to the model earlier, in setSourceModel(), and slots
    // run in the order of connection; the selection is thus already empty when this one looks.
    connect(model, &QAbstractItemModel::modelReset, this, &AlarmListWindow::updateAcknowledge);
    // Until the owner says otherwise, Acknowledge is hidden and Silence is disabled.
    setAcknowledging(false, false);
    setSilenceEnabled(false);
}

void AlarmListWindow::showState(const QString& alarms, const QString& link)
{
    alarmsLine->setText(alarms);
    linkLine->setText(link);
}

// The count is of alarms beyond those in the list: 12 gives "12 more alarms stand ...", and 0
// hides the line.
void AlarmListWindow::showUnlisted(std::size_t count)
{
    unlistedLine->setVisible(count != 0);
    unlistedLine->setText(QStringLiteral("%1 more alarms stand that the list does not show; the most pressing are "
                                         "listed.").arg(count));
}

void AlarmListWindow::showDaemon(const QString& daemon, const QString& duties)
{
    daemonLine->setText(daemon);
    dutiesLine->setText(duties);
}

// The message stays until the next call; an empty text removes the line and its space.
void AlarmListWindow::showMessage(const QString& message)
{
    messageLine->setText(message);
    messageLine->setVisible(!message.isEmpty());
}

// "offered" decides whether the button is there at all, "possible" whether it may be enabled. The
// latter is stored, because the selection can change later without the owner calling again.
void AlarmListWindow::setAcknowledging(bool offered, bool possible)
{
    acknowledge->setVisible(offered);
    acknowledgePossible = possible;
    updateAcknowledge();
}

void AlarmListWindow::setSilenceEnabled(bool enabled)
{
    silence->setEnabled(enabled);
}

// Runs after each change of either condition. With acknowledging possible but no row selected, for
// example, the button stays disabled until a row is chosen.
void AlarmListWindow::updateAcknowledge()
{
    acknowledge->setEnabled(acknowledgePossible && view->selectionModel()->hasSelection());
}

QStringList AlarmListWindow::selectedPVs() const
{
    QList<QModelIndex> rows = view->selectionModel()->selectedRows();
    // The selection model promises no order, so the rows are sorted to give the PVs from top to
    // bottom as the operator sees them.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList pvs;
    for (const QModelIndex& row : rows)
        pvs << model->pvAt(sorted->mapToSource(row).row());
    return pvs;
}

void AlarmListWindow::closeEvent(QCloseEvent* event)
{
    // The console goes on in the tray; Quit is in its menu.
    event->ignore();
    // Hides as the Close button does, so the texts, the sort order and the button states are still
    // there when the window is shown again.
    hide();
}

} // namespace Pharolux
