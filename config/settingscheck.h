#ifndef PHAROLUX_SETTINGSCHECK_H
#define PHAROLUX_SETTINGSCHECK_H

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

namespace Pharolux {

// Runs "pharolux-daemon --check" on a settings file without blocking the
// caller's event loop. The daemon tries each part (broker, e-mail, flash
// light, desktop notification) without alarming anyone and prints one line
// per part; each line is passed on as it arrives.
class SettingsCheck : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { Ok, Failed, Off, Unknown };
    enum class Outcome { AllOk, SomeFailed, Cancelled, NotRun };

    // One line of the daemon's report: "Part: verdict details".
    struct Line
    {
        QString part;    // empty when the line is not a part's verdict
        Verdict verdict = Verdict::Unknown;
        QString text;    // everything after "Part: "
    };
    static Line parseLine(const QString& line);

    // The program next to the running program first (an installed or a
    // build tree keeps both programs together), then the one in PATH. Empty
    // when there is none.
    static QString findDaemon();

    // A check that has not ended after this long is stopped: a net for a
    // daemon that hangs, as the daemon bounds each part itself below it.
    // The e-mail part waits for each reply of the server as long as RFC 5321
    // asks (minutes each, as the daemon does when it sends), up to about
    // 47 min for a server behind STARTTLS that uses every wait, EHLO and
    // AUTH LOGIN included; the broker takes at most 30 s, the desktop
    // notification a bus time-out or two. Cancel ends a check at any time.
    static constexpr int deadlineSeconds = 50 * 60;

    explicit SettingsCheck(QObject* parent = nullptr);
    ~SettingsCheck() override;

    void start(const QString& settingsFile);
    void cancel();
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // Seconds since the start, rounded.
    int elapsedSeconds() const { return int((clock.elapsed() + 500) / 1000); }

Q_SIGNALS:
    void lineReported(const Pharolux::SettingsCheck::Line& line);
    // Once per start. `message` says what happened when there is no result
    // to show by part (the program missing, a usage error, a crash); after
    // a failed part, the end of what the daemon said on standard error.
    void finished(Pharolux::SettingsCheck::Outcome outcome, const QString& message);

private:
    void readOutput();
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void processFailed(QProcess::ProcessError error);
    void finish(Outcome outcome, const QString& message);

    QProcess process;
    QTimer deadline;
    QElapsedTimer clock;
    QString program;
    QByteArray pending;
    bool cancelled = false;
    bool timedOut = false;
    bool done = true;
};

} // namespace Pharolux

#endif
