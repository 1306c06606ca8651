/*
 * Runs the daemon as a child process and turns its output into signals. start() launches it and
 * arms the deadline; readOutput cuts the arriving bytes into lines, which parseLine splits into
 * part, verdict and text. cancel() and the deadline only set a flag and kill the child, so the
 * result still comes through processEnded, which reads the flags to choose the outcome. Every
 * ending goes through finish(), which lets one result per start pass.
 */
#include "settingscheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace Pharolux {

namespace {

const char* const daemonName = "pharolux-daemon";

// The last lines of standard error say best why a program gave up.
QString lastLines(const QByteArray& text, int count)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > count)
        lines.removeFirst();
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace

// "E-mail: FAILED: cannot connect" splits at the first colon followed by a blank, giving the part
// "E-mail" and the text "FAILED: cannot connect"; the first word "FAILED:" then gives the verdict.
// The verdict word stays in the text.
SettingsCheck::Line SettingsCheck::parseLine(const QString& rawLine)
{
    Line line;
    const QString text = rawLine.trimmed();
    const int colon = text.indexOf(QStringLiteral(": "));
    // Without ": ", or with nothing before it, the whole line becomes the text, with an empty part
    // and the verdict Unknown.
    if (colon <= 0) {
        line.text = text;
        return line;
    }
    line.part = text.left(colon);
    line.text = text.mid(colon + 2).trimmed();
    // The verdict is the first word, which may carry its own colon
    // ("FAILED: cannot connect ...").
    const QString word = line.text.section(QLatin1Char(' '), 0, 0);
    // Compares the whole word and its case, so "OKAY" or "ok" stays Unknown.
    auto is = [&word](const char* verdict) {
        const QLatin1String name(verdict);
        return word == name || word == name + QLatin1Char(':');
    };
    if (is("OK"))
        line.verdict = Verdict::Ok;
    else if (is("FAILED"))
        line.verdict = Verdict::Failed;
    else if (is("off"))
        line.verdict = Verdict::Off;
    return line;
}

QString SettingsCheck::findDaemon()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(daemonName));
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QLatin1String(daemonName));
}

SettingsCheck::SettingsCheck(QObject* parent)
    : QObject(parent)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    deadline.setSingleShot(true);
    connect(&process, &QProcess::readyReadStandardOutput, this, &SettingsCheck::readOutput);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &SettingsCheck::processEnded);
    connect(&process, &QProcess::errorOccurred, this, &SettingsCheck::processFailed);
    connect(&deadline, &QTimer::timeout, this, [this] {
        timedOut = true;
        process.kill();
    });
}

SettingsCheck::~SettingsCheck()
{
    // Leave no check behind when the dialog goes.
    disconnect(&process, nullptr, this, nullptr);
    // Waiting delivers the process's finished signal, which the disconnect above keeps away from
    // this half-destroyed object. The wait lasts at most 3 s.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void SettingsCheck::start(const QString& settingsFile)
{
    if (isRunning())
        return;
    // The state of the previous run must be cleared before anything can call finish(), which drops
    // a result while done is still true.
    pending.clear();
    cancelled = false;
    timedOut = false;
    done = false;
    clock.start();

    program = findDaemon();
    if (program.isEmpty()) {
        // Here finished is emitted before start() returns, so receivers must be connected
        // beforehand.
        finish(Outcome::NotRun, QStringLiteral("%1 was not found next to this program nor in PATH.")
                                    .arg(QLatin1String(daemonName)));
        return;
    }
    // The settings file reaches the daemon through this variable; the rest of the environment is
    // inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PHAROLUXCONFIG"), settingsFile);
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--check")});
    // The daemon meets end of file if it reads standard input, instead of waiting for it.
    process.closeWriteChannel();
    deadline.start(deadlineSeconds * 1000);
}

void SettingsCheck::cancel()
{
    if (!isRunning())
        return;
    cancelled = true;
    process.kill();
}

void SettingsCheck::readOutput()
{
    // Bytes are kept until their newline arrives, so neither a line nor a multi-byte UTF-8
    // character is decoded in halves. With "Broker: O" and then "K\nE-m", one line "Broker: OK" is
    // reported and "E-m" waits.
    pending += process.readAllStandardOutput();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        if (!text.trimmed().isEmpty())
            Q_EMIT lineReported(parseLine(text));
    }
}

void SettingsCheck::processEnded(int exitCode, QProcess::ExitStatus status)
{
    deadline.stop();
    // Takes what is still in the pipe, then a last line without a newline, so that every line is
    // reported before finished.
    readOutput();
    if (!pending.trimmed().isEmpty()) {
        Q_EMIT lineReported(parseLine(QString::fromUtf8(pending)));
        pending.clear();
    }
    const QString errors = lastLines(process.readAllStandardError(), 3);
    // The order matters: a killed child normally counts as CrashExit, so both flags are looked at
    // before the exit status.
    if (cancelled) {
        finish(Outcome::Cancelled, QStringLiteral("Check cancelled."));
    } else if (timedOut) {
        finish(Outcome::NotRun, QStringLiteral("The check gave no result within %1 min and was stopped.")
                                    .arg(deadlineSeconds / 60));
    } else if (status == QProcess::CrashExit) {
        finish(Outcome::NotRun, QStringLiteral("%1 ended abnormally. %2").arg(program, errors).trimmed());
    } else if (exitCode == 0) {
        finish(Outcome::AllOk, QString());
    } else if (exitCode == 1) {
        finish(Outcome::SomeFailed, errors);
    } else {
        finish(Outcome::NotRun, QStringLiteral("%1 could not check the settings (status %2). %3")
                                    .arg(program)
                                    .arg(exitCode)
                                    .arg(errors)
                                    .trimmed());
    }
}

void SettingsCheck::processFailed(QProcess::ProcessError error)
{
    // A crash or a kill also ends in processEnded, which reports it.
    if (error == QProcess::FailedToStart) {
        deadline.stop();
        finish(Outcome::NotRun, QStringLiteral("%1 could not be started: %2").arg(program, process.errorString()));
    }
}

// Lets the first result of a run through and drops later ones; done starts out true, so nothing is
// emitted before the first start.
void SettingsCheck::finish(Outcome outcome, const QString& message)
{
    if (done)
        return;
    done = true;
    Q_EMIT finished(outcome, message);
}

} // namespace Pharolux
