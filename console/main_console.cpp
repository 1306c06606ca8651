/*
 * Starts the operator's console, runs it until it is told to quit and takes it down in a fixed
 * order. The stop signals are blocked first, then the application object is made, the options are
 * read and a lock keeps a second console out. Only after that are the clip, the Console and the
 * signal reader set up and the event loop run; a quit request and a stop signal both end that
 * loop, and the teardown follows it. The exit status is 2 for wrong options, 1 when the lock is
 * not obtained and 0 when autostart is off.
 */
#include "alarmclip.h"
#include "alarmconfiguration.h"
#include "beedo.h"
#include "console.h"
#include "consolebusname.h"
#include "exitwithoutteardown.h"
#include "icontheme.h"
#include "statelock.h"
#include "stopsignalnotifier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QCommandLineParser>

#include <iostream>
#include <memory>
#include <stdexcept>

namespace {

// --help and --version are answered without a display.
bool asksForWordsOnly(int argc, char** argv)
{
    // This looks at the raw arguments, since the application class is chosen before Qt parses
    // them. Only whole words match, wherever they stand.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-v"
            || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread, Qt's own among them, so that every thread inherits
    // it and only the signalfd takes the stop signals.
    Pharolux::StopSignalNotifier::blockInThisThread();

    // Held through the base class, so that either kind fits, and by pointer, so that it can be
    // destroyed by hand before main returns.
    std::unique_ptr<QCoreApplication> application;
    if (asksForWordsOnly(argc, argv))
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pharolux-console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PHAROLUX_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pharolux console"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pharolux-console"));
    // The window closes into the tray; Quit is in the tray's menu.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Shows the alarms of the Pharolux alarm notifier on the operator's desktop: a tray item that turns red, the "
        "list of what stands and the alarm clip."));
    const QCommandLineOption help = options.addHelpOption();
    const QCommandLineOption version = options.addVersionOption();
    const QCommandLineOption autostart(QStringLiteral("autostart"),
                                       QStringLiteral("Started with the desktop session: runs only where "
                                                      "ConsoleAutostart is on, in the tray alone."));
    const QCommandLineOption tray(QStringLiteral("tray"), QStringLiteral("Starts in the tray alone, without the window."));
    options.addOption(autostart);
    options.addOption(tray);
    // parse() leaves errors to this code, where process() would exit by itself. An empty
    // errorText() here means that the parsing went well but a positional argument was left over.
    if (!options.parse(QCoreApplication::arguments()) || !options.positionalArguments().isEmpty()) {
        const QString reason = options.errorText().isEmpty() ? QStringLiteral("Unexpected argument.") : options.errorText();
        std::cerr << qPrintable(reason) << "\nUsage: " << qPrintable(QApplication::arguments().value(0))
                  << " [--tray | --autostart | --help | --version]" << std::endl;
        return 2;
    }
    // showHelp() and showVersion() end the process and do not return.
    if (options.isSet(help))
        options.showHelp(0);
    if (options.isSet(version))
        options.showVersion();

    Pharolux::AlarmConfiguration* configuration = Pharolux::AlarmConfiguration::instance();
    const std::string settingsFile = configuration->getConfigFileLocation();
    // Decided before the lock is taken, so a refused autostart neither holds the lock nor raises
    // the window of a console that runs.
    if (options.isSet(autostart) && !configuration->getConsoleAutostart()) {
        std::cout << "The Pharolux console does not start with the session: ConsoleAutostart is off in "
                  << settingsFile << "." << std::endl;
        return 0;
    }

    // One console per user and settings file; a second one shows the first's window.
    std::unique_ptr<Pharolux::StateLock> instance;
    // The pointer stands outside the try block, so the lock is held until main returns, past the
    // end of the application object. A runtime_error leads to asking a running console for its
    // window, and the message mentions the window only if that succeeded.
    try {
        instance = std::make_unique<Pharolux::StateLock>(Pharolux::Console::instanceLockPath(settingsFile),
                                                         "Pharolux console");
    } catch (const std::runtime_error& error) {
        const bool shown = Pharolux::ConsoleBusName::askToShow();
        std::cerr << "pharolux-console: " << error.what() << (shown ? " Its window is shown instead." : "")
                  << std::endl;
        return 1;
    }

    Pharolux::ensureIconTheme();
    // The clip is made in the GUI thread, before the connector that plays it.
    const bool clip = configuration->getConsoleAlarmClip();
    if (clip)
        Pharolux::AlarmClip::install(Pharolux::Beedo::instance());

    // The block sets the order of destruction: the signal reader goes first, then the console, and
    // both are gone before the clip is taken out and the application object reset. The status is
    // needed after them, so it stands outside.
    int status = 0;
    {
        Pharolux::Console console(clip);
        Pharolux::StopSignalNotifier stopSignals;
        // quit() only makes exec() return; the stopping itself happens below, outside any slot.
        QObject::connect(&stopSignals, &Pharolux::StopSignalNotifier::stopRequested, application.get(), [](int signal) {
            std::cout << "Signal " << signal << ": stopping." << std::endl;
            QApplication::quit();
        });
        QObject::connect(&console, &Pharolux::Console::quitRequested, application.get(), &QCoreApplication::quit);
        // The window is asked for without options; with --tray or --autostart the argument is
        // false.
        console.start(!options.isSet(tray) && !options.isSet(autostart));
        status = QApplication::exec();

        std::cout << "Stopping the Pharolux console..." << std::endl;
        // The connector stops while the application object still stands.
        if (!console.stop()) {
            std::cerr << "A desktop notification is still stuck in a server call; the console leaves without "
                         "its teardown."
                      << std::endl;
            // Called within the block, so ahead of the destructors of stopSignals and console,
            // which run at its closing brace.
            Pharolux::exitWithoutTeardown(status);
        }
    }
    Pharolux::AlarmClip::install(nullptr);
    std::cout << "The Pharolux console has stopped." << std::endl;
    // The application object goes now: the clip's clean-up routine runs
    // before Phonon's (see Beedo).
    application.reset();
    return status;
}
