/*
 * Lets the user try the settings on show by running the daemon's check and watching a verdict
 * appear for each part. One button starts a run or cancels it; the writer passed in supplies the
 * settings file for the run. While the check runs, its signals fill the rows line by line and a
 * one-second ticker refreshes the status. Each run ends in showEnd, which restores the button,
 * settles rows still waiting and drops the settings.
 */
#include "checkpanel.h"

#include "checksettingsfile.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Pharolux {

namespace {

// Rows for these names are made up front, which fixes their order on screen. A name must equal the
// part in the daemon's line, or that line gets a new row at the bottom while this one ends as not
// reported.
const char* const parts[] = {"Broker", "E-mail", "Flash light", "Desktop notification", "Pair"};

// Also serves as a marker: showEnd compares a row's text with it to find the parts that got no
// verdict.
QString waitingText()
{
    return QStringLiteral("waiting …");
}

// Shown until the first check; later the status holds the progress or the result.
const char* const idleText = "Tries the values shown; sends no mail, leaves the light off.";

} // namespace

CheckPanel::CheckPanel(SettingsWriter writer, QWidget* parent)
    : QWidget(parent)
    , writer(std::move(writer))
    , button(new QPushButton(QStringLiteral("Chec&k"), this))
    , busy(new QProgressBar(this))
    , status(new QLabel(QLatin1String(idleText), this))
    , results(new QWidget(this))
    , grid(new QGridLayout(results))
{
    button->setObjectName(QStringLiteral("checkButton"));
    // In a dialog, Enter must not start a check by way of this button.
    button->setAutoDefault(false);
    button->setToolTip(QStringLiteral(
        "<p>Runs <tt>pharolux-daemon --check</tt> on the values shown here, saved or not: the daemon tries the "
        "broker and its topic, the SMTP server, the flash light's relay and the desktop notifications as it "
        "would use them, and says for each whether it works.</p>"
        "<p>No e-mail is sent and the light is not switched. A broker that does not answer can make the check "
        "take about 40 seconds; press the button again to cancel it.</p>"));
    // An empty range makes the bar show activity without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(button->sizeHint().width() * 2);
    busy->setVisible(false);
    status->setObjectName(QStringLiteral("checkStatus"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* line = new QHBoxLayout;
    line->addWidget(button);
    line->addWidget(busy);
    line->addWidget(status, 1);

    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(2, 1);
    for (const char* part : parts)
        row(QLatin1String(part));
    results->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addWidget(results);

    ticker.setInterval(1000);
    connect(&ticker, &QTimer::timeout, this, &CheckPanel::showProgress);
    // The running state decides, not the label, so a click after the check has ended starts a new
    // one.
    connect(button, &QPushButton::clicked, this, [this] {
        if (check.isRunning())
            cancelCheck();
        else
            startCheck();
    });
    connect(&check, &SettingsCheck::lineReported, this, &CheckPanel::showLine);
    connect(&check, &SettingsCheck::finished, this, &CheckPanel::showEnd);
}

// Once disconnected, the check can no longer call showLine or showEnd on a panel whose members are
// being destroyed.
CheckPanel::~CheckPanel()
{
    // The check goes first, then its settings file.
    disconnect(&check, nullptr, this, nullptr);
}

// Finds the row of a part or appends one below the others, so a part missing from the list above
// is still shown.
CheckPanel::PartRow& CheckPanel::row(const QString& part)
{
    auto found = rows.find(part);
    if (found != rows.end())
        return *found;
    const int at = grid->rowCount();
    // The labels belong to the results widget; a PartRow holds just pointers, so the copy put in
    // rows refers to the same labels.
    PartRow fresh{new QLabel(results), new QLabel(part + QLatin1Char(':'), results), new QLabel(results)};
    fresh.name->setObjectName(QStringLiteral("checkPart"));
    fresh.verdict->setObjectName(QStringLiteral("checkVerdict"));
    QFont bold = fresh.name->font();
    bold.setBold(true);
    fresh.name->setFont(bold);
    fresh.verdict->setWordWrap(true);
    fresh.verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(fresh.icon, at, 0, Qt::AlignTop);
    grid->addWidget(fresh.name, at, 1, Qt::AlignTop);
    grid->addWidget(fresh.verdict, at, 2);
    return *rows.insert(part, fresh);
}

void CheckPanel::startCheck()
{
    // Going on would replace the settings that the running check was started with.
    if (check.isRunning())
        return;
    settings = writer();
    anyFailed = false;
    readPath.clear();
    settingsPath.clear();
    // Includes rows that an earlier run added for unlisted parts.
    for (PartRow& each : rows)
        setRow(each, SettingsCheck::Verdict::Unknown, waitingText());
    results->setVisible(true);
    if (settings->path().isEmpty()) {
        // Ending through showEnd turns the waiting rows to "not checked" and puts the writer's
        // error in the status.
        showEnd(SettingsCheck::Outcome::NotRun, settings->errorString());
        return;
    }
    settingsPath = settings->path();
    button->setText(QStringLiteral("Cancel chec&k"));
    busy->setVisible(true);
    showProgress();
    ticker.start();
    check.start(settingsPath);
}

// Just asks for the end; the button and rows change when the finished signal reaches showEnd.
void CheckPanel::cancelCheck()
{
    check.cancel();
}

void CheckPanel::setRow(PartRow& row, SettingsCheck::Verdict verdict, const QString& text)
{
    QIcon icon;
    QString colour;
    switch (verdict) {
    case SettingsCheck::Verdict::Ok:
        icon = QIcon::fromTheme(QStringLiteral("dialog-ok-apply"), style()->standardIcon(QStyle::SP_DialogApplyButton));
        break;
    case SettingsCheck::Verdict::Failed:
        icon = QIcon::fromTheme(QStringLiteral("dialog-error"), style()->standardIcon(QStyle::SP_MessageBoxCritical));
        colour = QStringLiteral("#bf0000");
        break;
    case SettingsCheck::Verdict::Off:
        colour = QStringLiteral("#707070");
        break;
    case SettingsCheck::Verdict::Unknown:
        break;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    row.icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(size, size));
    // Keeps the icon's space in rows without an icon, so the texts stay aligned.
    row.icon->setMinimumSize(size, size);
    row.verdict->setText(text);
    // An empty style sheet removes the colour left by an earlier verdict.
    row.verdict->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour));
}

// A later line for the same part replaces the earlier text. The "Settings" line gets no row: its
// text is the path the daemon read, kept for showEnd.
void CheckPanel::showLine(const SettingsCheck::Line& line)
{
    if (line.part.isEmpty())
        return;
    if (line.part == QLatin1String("Settings")) {
        readPath = line.text;
        return;
    }
    // Once set, this stays set for the run, even if a later line is Ok.
    anyFailed = anyFailed || line.verdict == SettingsCheck::Verdict::Failed;
    setRow(row(line.part), line.verdict, line.text);
}

void CheckPanel::showEnd(SettingsCheck::Outcome outcome, const QString& message)
{
    ticker.stop();
    busy->setVisible(false);
    button->setText(QStringLiteral("Chec&k"));
    // What the daemon did not report on has no verdict.
    for (PartRow& each : rows) {
        if (each.verdict->text() == waitingText())
            setRow(each, SettingsCheck::Verdict::Unknown,
                   outcome == SettingsCheck::Outcome::Cancelled || outcome == SettingsCheck::Outcome::NotRun
                       ? QStringLiteral("not checked")
                       : QStringLiteral("not reported"));
    }

    QString text;
    switch (outcome) {
    case SettingsCheck::Outcome::AllOk:
        text = QStringLiteral("No part failed.");
        break;
    case SettingsCheck::Outcome::SomeFailed:
        // The message is used just when no row shows the failure: with no failed row and the
        // message "timeout", the status reads "The check failed: timeout".
        text = anyFailed || message.isEmpty() ? QStringLiteral("Some parts failed; see below.")
                                              : QStringLiteral("The check failed: %1").arg(message);
        break;
    case SettingsCheck::Outcome::Cancelled:
    case SettingsCheck::Outcome::NotRun:
        text = message;
        break;
    }
    // Compares the paths as text. If the daemon reports /a/x and the check was given /b/y, the
    // note warns that the verdicts are about /a/x.
    if (!readPath.isEmpty() && readPath != settingsPath)
        text += QStringLiteral(" Note: the daemon read %1, not the values shown.").arg(readPath);
    status->setText(text);
    // The settings file with its passwords goes as soon as it is not needed.
    settings.reset();
}

// startCheck calls this once directly, since the ticker first fires after a second.
void CheckPanel::showProgress()
{
    status->setText(QStringLiteral("Checking … %1 s (a broker that does not answer takes up to about 40 s)")
                        .arg(check.elapsedSeconds()));
}

// Gives a null string for a part without a row; unlike row(), it adds none.
QString CheckPanel::shownVerdict(const QString& part) const
{
    const auto found = rows.find(part);
    return found == rows.end() ? QString() : found->verdict->text();
}

QString CheckPanel::shownStatus() const
{
    return status->text();
}

} // namespace Pharolux
