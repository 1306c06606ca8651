/*
 * Maps the command line to one Action and builds the texts for help, version and misuse. parse
 * expects the arguments without the program name and prints nothing itself; output and exit status
 * are left to the caller. The usage texts carry the program name that the caller passes in.
 */
#include "commandline.h"

namespace Pharolux {

CommandLine::Action CommandLine::parse(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return Action::Run;
    // Options cannot be combined: "--check --help" is a misuse although each is valid alone.
    if (arguments.size() > 1)
        return Action::Misuse;
    const std::string& option = arguments.front();
    if (option == "--help" || option == "-h")
        return Action::Help;
    if (option == "--version")
        return Action::Version;
    if (option == "--check")
        return Action::Check;
    // Matching is exact, so "--Check" or "--check=1" ends here as well.
    return Action::Misuse;
}

std::string CommandLine::usageLine(const std::string& program)
{
    return "Usage: " + program + " [--check | --help | --version]";
}

std::string CommandLine::usage(const std::string& program)
{
    return usageLine(program) + "\n"
        "Alerts people when the detector's control system is in alarm: subscribes to the alarm topic of the\n"
        "message broker and, once an alarm has stood for its delay, shows a desktop notification, sends an\n"
        "e-mail and switches the flash light on.\n"
        "\n"
        "Without an option it runs until SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 or SIGTERM.\n"
        "  --check    check the settings against the broker, the SMTP server, the relay and the\n"
        "             notification server, without sending a mail or switching the light; exit\n"
        "             status 0 only if every configured part works\n"
        "  --help     show this text\n"
        "  --version  show the version\n"
        "\n"
        "Settings: the file named by PHAROLUXCONFIG, otherwise $HOME/.config/pharolux.ini\n"
        "(pharolux-config edits it).\n";
}

std::string CommandLine::version()
{
    // The macro has to be a string literal, since the compiler joins it to the text before it.
    return "pharolux-daemon " PHAROLUX_VERSION;
}

} // namespace Pharolux
