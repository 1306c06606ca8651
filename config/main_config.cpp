/*
 * Runs the settings dialog as a program: the command line is settled first, then the icon theme,
 * and only then is the window built and the event loop entered.
 */
#include "configscreen.h"
#include "icontheme.h"

#include <QApplication>
#include <QCommandLineParser>

#include <iostream>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(PHAROLUX_VERSION));

    // The toolkit's own options (-platform, -display, ...) are taken by the
    // application object above; these are the program's.
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Edits the settings of the Pharolux alarm notifier."));
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption version = options.addVersionOption();
    // parse(), unlike process(), leaves errors to this code, which exits with 2; a stray argument
    // sets no errorText, hence the fallback.
    if (!options.parse(QApplication::arguments()) || !options.positionalArguments().isEmpty()) {
        const QString reason = options.errorText().isEmpty() ? QStringLiteral("Unexpected argument.") : options.errorText();
        std::cerr << qPrintable(reason) << "\nUsage: " << qPrintable(QApplication::arguments().value(0))
                  << " [--help | --version]" << std::endl;
        return 2;
    }
    if (options.isSet(help))
        options.showHelp(0);
    if (options.isSet(version))
        options.showVersion();

    // FieldWarning fetches its icon while it is being built, so the theme must be settled before
    // the window exists.
    Pharolux::ensureIconTheme();
    Pharolux::ConfigScreen screen;
    screen.show();
    return application.exec();
}
