// Runs the settings dialog as pharolux-config does and works it like an
// operator, one step per argument group, once the event loop runs:
//
//   type FIELD TEXT      replace the field's text by typing (FIELD without "kcfg_")
//   choose FIELD TEXT    pick the choice of a drop-down list with the arrow keys
//   click ok|apply|cancel
//   escape               press the Escape key
//   show                 print "FIELD=shown text" for every field, and "apply=0|1"
//   check                click the Check button (again: cancel the check)
//   waitcheck SECONDS    let the event loop run until the check has ended
//   wait MILLISECONDS    let the event loop run
//   showcheck            print "check.PART=verdict" for each part, "check.status=...",
//                        "check.running=0|1" and "check.settings=FILE" (what the daemon read)
//   sendtest             click the Send test button
//   waittest SECONDS     let the event loop run until the daemon has answered
//   showtest             print "test.CHANNEL=outcome" for each channel and "test.status=..."
//
// Exits with the event loop's code, as the program does.
#include "checkpanel.h"
#include "configscreen.h"
#include "icontheme.h"
#include "testalertpanel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QWidget* field(Pharolux::ConfigScreen& screen, const QString& name)
{
    QWidget* widget = screen.findChild<QWidget*>(QLatin1String("kcfg_") + name);
    if (!widget) {
        std::fprintf(stderr, "no field %s\n", qPrintable(name));
        std::exit(3);
    }
    return widget;
}

void type(Pharolux::ConfigScreen& screen, const QString& name, const QString& text)
{
    QWidget* widget = field(screen, name);
    widget->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->selectAll();
    else if (auto* box = qobject_cast<QAbstractSpinBox*>(widget))
        box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(widget, Qt::Key_Backspace);
    else
        QTest::keyClicks(widget, text);
}

void choose(Pharolux::ConfigScreen& screen, const QString& name, const QString& text)
{
    auto* list = qobject_cast<QComboBox*>(field(screen, name));
    if (!list || list->findText(text) < 0) {
        std::fprintf(stderr, "no choice %s in %s\n", qPrintable(text), qPrintable(name));
        std::exit(3);
    }
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int n = 0; n < list->count() && list->currentText() != text; ++n)
        QTest::keyClick(list, Qt::Key_Down);
}

void show(Pharolux::ConfigScreen& screen)
{
    for (QWidget* widget : screen.findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (!name.startsWith(QLatin1String("kcfg_")))
            continue;
        QString shown;
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            shown = edit->text();
        else if (auto* box = qobject_cast<QSpinBox*>(widget))
            shown = box->text();
        else if (auto* list = qobject_cast<QComboBox*>(widget))
            shown = list->currentText();
        std::printf("%s=%s\n", qPrintable(name.mid(5)), shown.toUtf8().constData());
    }
    std::printf("apply=%d\n", screen.button(QDialogButtonBox::Apply)->isEnabled() ? 1 : 0);
    std::fflush(stdout);
}

void showCheck(Pharolux::ConfigScreen& screen)
{
    Pharolux::CheckPanel* panel = screen.checkPanel();
    for (const char* part : {"Broker", "E-mail", "Flash light", "Desktop notification", "Pair"})
        std::printf("check.%s=%s\n", part, panel->shownVerdict(QLatin1String(part)).toUtf8().constData());
    std::printf("check.status=%s\n", panel->shownStatus().toUtf8().constData());
    std::printf("check.running=%d\n", panel->isRunning() ? 1 : 0);
    std::printf("check.settings=%s\n", panel->reportedSettingsFile().toUtf8().constData());
    std::fflush(stdout);
}

void showTest(Pharolux::ConfigScreen& screen)
{
    Pharolux::TestAlertPanel* panel = screen.testPanel();
    for (const char* part : {"E-mail", "Desktop notification", "Flash light"})
        std::printf("test.%s=%s\n", part, panel->shownOutcome(QLatin1String(part)).toUtf8().constData());
    std::printf("test.status=%s\n", panel->shownStatus().toUtf8().constData());
    std::fflush(stdout);
}

QDialogButtonBox::StandardButton buttonNamed(const QString& name)
{
    if (name == QLatin1String("ok"))
        return QDialogButtonBox::Ok;
    if (name == QLatin1String("apply"))
        return QDialogButtonBox::Apply;
    if (name == QLatin1String("cancel"))
        return QDialogButtonBox::Cancel;
    std::fprintf(stderr, "no button %s\n", qPrintable(name));
    std::exit(3);
}

void run(Pharolux::ConfigScreen& screen, const QStringList& steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == QLatin1String("type") && i + 2 < steps.size()) {
            type(screen, steps[i + 1], steps[i + 2]);
            i += 2;
        } else if (step == QLatin1String("choose") && i + 2 < steps.size()) {
            choose(screen, steps[i + 1], steps[i + 2]);
            i += 2;
        } else if (step == QLatin1String("click") && i + 1 < steps.size()) {
            QTest::mouseClick(screen.button(buttonNamed(steps[++i])), Qt::LeftButton);
        } else if (step == QLatin1String("escape")) {
            QTest::keyClick(&screen, Qt::Key_Escape);
        } else if (step == QLatin1String("show")) {
            show(screen);
        } else if (step == QLatin1String("check")) {
            QTest::mouseClick(screen.checkPanel()->checkButton(), Qt::LeftButton);
        } else if (step == QLatin1String("waitcheck") && i + 1 < steps.size()) {
            const int seconds = steps[++i].toInt();
            if (!QTest::qWaitFor([&screen] { return !screen.checkPanel()->isRunning(); }, seconds * 1000))
                std::fprintf(stderr, "the check still runs after %d s\n", seconds);
        } else if (step == QLatin1String("wait") && i + 1 < steps.size()) {
            QTest::qWait(steps[++i].toInt());
        } else if (step == QLatin1String("showcheck")) {
            showCheck(screen);
        } else if (step == QLatin1String("sendtest")) {
            QTest::mouseClick(screen.testPanel()->testButton(), Qt::LeftButton);
        } else if (step == QLatin1String("waittest") && i + 1 < steps.size()) {
            const int seconds = steps[++i].toInt();
            if (!QTest::qWaitFor([&screen] { return !screen.testPanel()->isRunning(); }, seconds * 1000))
                std::fprintf(stderr, "the test still runs after %d s\n", seconds);
        } else if (step == QLatin1String("showtest")) {
            showTest(screen);
        } else {
            std::fprintf(stderr, "bad step %s\n", qPrintable(step));
            std::exit(3);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList steps = application.arguments().mid(1);
    Pharolux::ensureIconTheme();
    Pharolux::ConfigScreen screen;
    screen.show();
    QTimer::singleShot(0, &screen, [&screen, &steps] {
        if (!QTest::qWaitForWindowExposed(&screen)) {
            std::fprintf(stderr, "dialog not shown\n");
            std::exit(3);
        }
        run(screen, steps);
    });
    return application.exec();
}
