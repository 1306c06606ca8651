/*
 * Shows a button, a status line and one row per channel, and drives a DaemonTestCall with them. A
 * click runs startTest(), which sets every row to waiting and starts the call; the call then
 * answers with one signal, handled by showOutcomes() or showFailure(), and both enable the button
 * again. The daemon's channel names are the keys that tie an outcome to its row, while the
 * operator sees the dialog's names. setRow() is the one place that changes a row's icon, text and
 * colour after construction.
 */
#include "testalertpanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Pharolux {

namespace {

// The daemon's names of the channels, and the dialog's.
const std::pair<const char*, const char*> channels[] = {
    {"email", "E-mail"}, {"desktop", "Desktop notification"}, {"flashlight", "Flash light"}};

const char* const idleText = "Has the running daemon send a test.";

} // namespace

TestAlertPanel::TestAlertPanel(QWidget* parent)
    : QWidget(parent)
    , button(new QPushButton(QStringLiteral("Send &test"), this))
    , status(new QLabel(QLatin1String(idleText), this))
    , results(new QWidget(this))
    , grid(new QGridLayout(results))
{
    button->setObjectName(QStringLiteral("sendTestButton"));
    // In a dialog a push button is an auto-default button, so Enter could press it and send a test
    // unasked.
    button->setAutoDefault(false);
    button->setToolTip(QStringLiteral(
        "<p>Asks the Pharolux daemon that runs in this session for a test alert: it mails a message marked as a "
        "test to its recipients, shows a desktop notification marked as a test and switches the flash light on "
        "for a few seconds (a light that an alarm holds on stays on).</p>"
        "<p>The daemon uses the settings it was started with, not the values shown here; save and restart it "
        "first to test changed values. In a redundant pair only the leader mails.</p>"));
    status->setObjectName(QStringLiteral("testStatus"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* line = new QHBoxLayout;
    line->addWidget(button);
    line->addWidget(status, 1);

    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(2, 1);
    for (const auto& channel : channels) {
        // rowCount() grows with each row added, so every channel gets a grid row of its own, in
        // the order of the table above.
        const int at = grid->rowCount();
        Row row{new QLabel(results), new QLabel(QLatin1String(channel.second) + QLatin1Char(':'), results),
                new QLabel(results)};
        QFont bold = row.name->font();
        bold.setBold(true);
        row.name->setFont(bold);
        row.outcome->setObjectName(QStringLiteral("testOutcome"));
        row.outcome->setWordWrap(true);
        row.outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(row.icon, at, 0, Qt::AlignTop);
        grid->addWidget(row.name, at, 1, Qt::AlignTop);
        grid->addWidget(row.outcome, at, 2);
        // Keyed by the daemon's name, as showOutcomes() looks rows up by it. The map iterates in
        // key order, which need not be the order on screen.
        rows.insert(QLatin1String(channel.first), row);
    }
    // Hidden until the first test, as the rows have no text yet.
    results->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addWidget(results);

    connect(button, &QPushButton::clicked, this, &TestAlertPanel::startTest);
    connect(&call, &DaemonTestCall::finished, this, &TestAlertPanel::showOutcomes);
    connect(&call, &DaemonTestCall::failed, this, &TestAlertPanel::showFailure);
}

// Public, so it can be called without the button; the check on the running call then keeps a
// second test from wiping the rows of the first.
void TestAlertPanel::startTest()
{
    if (call.isRunning())
        return;
    button->setEnabled(false);
    status->setText(QStringLiteral("Sending the test … (a mail takes as long as its server)"));
    // The text is also a marker: showOutcomes() compares with it to find the rows without an
    // answer, so both places must use the same words.
    for (Row& row : rows)
        setRow(row, QString(), QStringLiteral("waiting …"));
    results->setVisible(true);
    // Must come last: without a session bus the call emits failed() from inside start(), and
    // showFailure() then has to undo the waiting state set above. Started earlier, the panel would
    // stay at "waiting …" with its button disabled.
    call.start();
}

// All outcomes come in one list. With "ok" for email and "skipped" for flashlight, for example,
// those rows read "reached: ..." and "not tested: ...", and the desktop row, absent from the list,
// reads "no answer for this channel".
void TestAlertPanel::showOutcomes(const QList<DaemonTestCall::Outcome>& outcomes)
{
    button->setEnabled(true);
    int failed = 0;
    for (const DaemonTestCall::Outcome& outcome : outcomes) {
        auto found = rows.find(outcome.channel);
        // A channel that this dialog has no row for is passed over and does not count as failed.
        if (found == rows.end())
            continue;
        const QString words = outcome.result == QLatin1String("ok")        ? QStringLiteral("reached: ")
                              : outcome.result == QLatin1String("skipped") ? QStringLiteral("not tested: ")
                                                                           : QStringLiteral("failed: ");
        setRow(*found, outcome.result, words + outcome.detail);
        failed += outcome.result == QLatin1String("failed") ? 1 : 0;
    }
    for (Row& row : rows)
        if (row.outcome->text() == QLatin1String("waiting …"))
            setRow(row, QString(), QStringLiteral("no answer for this channel"));
    status->setText(failed == 0 ? QStringLiteral("The test went out; see below what reached whom.")
                                : QStringLiteral("The test failed on %1 channel(s); see below.").arg(failed));
}

void TestAlertPanel::showFailure(const QString& reason)
{
    button->setEnabled(true);
    results->setVisible(false);
    status->setText(reason);
}

// An empty result gives a row with neither icon nor colour, which also clears what an earlier test
// left there.
void TestAlertPanel::setRow(Row& row, const QString& result, const QString& text)
{
    QIcon icon;
    QString colour;
    if (result == QLatin1String("ok")) {
        icon = QIcon::fromTheme(QStringLiteral("dialog-ok-apply"), style()->standardIcon(QStyle::SP_DialogApplyButton));
    } else if (result == QLatin1String("failed")) {
        icon = QIcon::fromTheme(QStringLiteral("dialog-error"), style()->standardIcon(QStyle::SP_MessageBoxCritical));
        colour = QStringLiteral("#bf0000");
    } else if (result == QLatin1String("skipped")) {
        colour = QStringLiteral("#707070");
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    row.icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(size, size));
    // Keeps the icon column as wide without an icon as with one, so the texts do not shift when
    // outcomes arrive.
    row.icon->setMinimumSize(size, size);
    row.outcome->setText(text);
    row.outcome->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour));
}

// Takes the name on screen, without its colon, and gives an empty text for an unknown one. The
// label is read whether or not the rows are visible.
QString TestAlertPanel::shownOutcome(const QString& part) const
{
    for (const auto& channel : channels)
        if (part == QLatin1String(channel.second))
            return rows.value(QLatin1String(channel.first)).outcome->text();
    return QString();
}

QString TestAlertPanel::shownStatus() const
{
    return status->text();
}

} // namespace Pharolux
