/*
 * Turns the arguments of pharolux-publish into a Parsed value that says what to do, and supplies
 * the usage and version texts. parse() first settles a lone help or version option, then sorts the
 * rest into options and positional words, and last checks those words as PV, severity and status.
 * The first problem found ends the parsing through misuse(), so a Request is handed on only after
 * all checks have passed. No state is kept between calls, and nothing is printed or sent here.
 */
#include "publishcommandline.h"

#include "alarmstatemessage.h"

namespace Pharolux {

namespace {

// The request stays at its defaults, so nothing parsed before the problem reaches the caller.
PublishCommandLine::Parsed misuse(const std::string& problem)
{
    PublishCommandLine::Parsed parsed;
    parsed.action = PublishCommandLine::Action::Misuse;
    parsed.problem = problem;
    return parsed;
}

// Shared by the messages for a missing and for an unknown severity. The list is written by hand,
// as is the one in usage(), so both have to follow any change in what severityNamed() accepts.
const char* const severityWords = "OK clears an alarm; MINOR, MAJOR, INVALID or UNDEFINED raise one; MINOR_ACK, "
                                  "MAJOR_ACK, INVALID_ACK or UNDEFINED_ACK acknowledge one";

// "--broker URI" and "--broker=URI". True when the argument at index is that
// option; then value holds its value (or problem why there is none) and index
// points at the last argument it took.
bool valueOption(const std::vector<std::string>& arguments, std::size_t& index, const std::string& option,
                 std::string& value, std::string& problem)
{
    const std::string& argument = arguments[index];
    // Including the "=" keeps longer names apart: "--brokers=x" is not taken for "--broker". An
    // argument shorter than the pattern simply compares unequal.
    const bool joined = argument.compare(0, option.size() + 1, option + "=") == 0;
    if (argument != option && !joined)
        return false;
    // A value that is not empty serves as the mark that the option was seen. This works because an
    // empty value is refused below and ends the parsing.
    if (!value.empty()) {
        problem = option + " is given twice";
        return true;
    }
    if (argument == option) {
        if (index + 1 >= arguments.size()) {
            problem = option + " needs a value";
            return true;
        }
        // The next argument is taken whatever it looks like: "--topic --idle" makes "--idle" the
        // topic.
        value = arguments[++index];
    } else {
        value = argument.substr(option.size() + 1);
    }
    if (value.empty())
        problem = option + " needs a value that is not empty";
    // True means only that the option was recognised; the caller has to look at problem before it
    // relies on value.
    return true;
}

} // namespace

PublishCommandLine::Parsed PublishCommandLine::parse(const std::vector<std::string>& arguments)
{
    if (arguments.size() == 1 && (arguments.front() == "--help" || arguments.front() == "-h")) {
        Parsed parsed;
        parsed.action = Action::Help;
        return parsed;
    }
    if (arguments.size() == 1 && arguments.front() == "--version") {
        Parsed parsed;
        parsed.action = Action::Version;
        return parsed;
    }

    Request request;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // The test for an empty argument must precede the look at its first character. An empty
        // argument and a lone "-" count as positional; after "--" everything does, so "-- -X
        // MINOR" names the PV "-X".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            positional.push_back(argument);
            continue;
        }
        std::string problem;
        if (argument == "--") {
            // The first call leaves index and problem alone when it returns false, so the second
            // one starts from the same argument.
            optionsEnded = true;
        } else if (valueOption(arguments, index, "--broker", request.brokerURI, problem)
                   || valueOption(arguments, index, "--topic", request.topic, problem)) {
            if (!problem.empty())
                return misuse(problem);
        } else if (argument == "--idle") {
            if (request.idle)
                return misuse("--idle is given twice");
            request.idle = true;
        } else if (argument == "--help" || argument == "-h" || argument == "--version") {
            return misuse(argument + " goes alone");
        } else {
            return misuse("unknown option '" + argument + "'");
        }
    }

    // Broker and topic still apply to the idle message; PV name, severity and status stay empty.
    if (request.idle) {
        if (!positional.empty())
            return misuse("--idle sends the idle message, which names no PV: '" + positional.front()
                          + "' is too much");
        Parsed parsed;
        parsed.action = Action::Publish;
        parsed.request = request;
        return parsed;
    }
    if (positional.empty())
        return misuse("no PV and no severity given");
    // With one word, the message depends on which half is missing: "MINOR" is a known severity, so
    // the PV is lacking; any other word is taken for the PV.
    if (positional.size() == 1) {
        if (!AlarmStateMessage::severityNamed(positional.front()).empty())
            return misuse("no PV given: the PV comes before the severity " + positional.front());
        return misuse("no severity given for the PV " + positional.front() + " (" + severityWords + ")");
    }
    if (positional.size() > 3)
        return misuse("too many arguments: '" + positional[3] + "' after PV SEVERITY STATUS");

    const std::string& pvName = positional[0];
    // Compares the finished NAME items rather than the raw text, so nameItem() decides which names
    // count as empty.
    if (AlarmStateMessage::nameItem(pvName) == AlarmStateMessage::nameItem(""))
        return misuse("the PV name is empty");
    request.pvName = pvName;
    // An empty result means the word is unknown. What is stored is the returned name, not the word
    // as typed.
    request.severity = AlarmStateMessage::severityNamed(positional[1]);
    if (request.severity.empty())
        return misuse("'" + positional[1] + "' is no severity: " + severityWords);
    // Needs the severity checked above, as the default depends on it: "PV OK" gets NO_ALARM, "PV
    // MINOR" gets HIHI_ALARM. A third word is passed on unchecked, even an empty one.
    request.status = positional.size() == 3 ? positional[2] : AlarmStateMessage::defaultStatus(request.severity);

    Parsed parsed;
    // Has to be set explicitly, because a fresh Parsed stands for misuse.
    parsed.action = Action::Publish;
    parsed.request = request;
    return parsed;
}

std::string PublishCommandLine::usageLine(const std::string& program)
{
    return "Usage: " + program + " [--broker URI] [--topic TOPIC] (PV SEVERITY [STATUS] | --idle)";
}

std::string PublishCommandLine::usage(const std::string& program)
{
    return usageLine(program) + "\n"
        "       " + program + " --help | --version\n"
        "Publishes one alarm state on the alarm topic as the alarm server does, so that\n"
        "pharolux-daemon can be seen at work. Meant for a test topic or a test setup: on the topic of a\n"
        "running alarm server it would contradict that server, and every daemon on the topic would\n"
        "alert people.\n"
        "\n"
        "  PV             the PV's name; the message says NAME=epics://PV\n"
        "  SEVERITY       MINOR, MAJOR, INVALID or UNDEFINED raise an alarm, OK clears it,\n"
        "                 MINOR_ACK, MAJOR_ACK, INVALID_ACK or UNDEFINED_ACK acknowledge it\n"
        "                 (in upper or lower case)\n"
        "  STATUS         the alarm status sent with it (default: NO_ALARM for OK, else HIHI_ALARM)\n"
        "  --idle         send the alarm server's idle message (TEXT=IDLE) instead\n"
        "  --broker URI   the broker (default: ActiveMQURI of the settings)\n"
        "  --topic TOPIC  the topic (default: ActiveMQTopicName of the settings)\n"
        "  --help         show this text\n"
        "  --version      show the version\n"
        "\n"
        "The message is a non-persistent map message with the string items TEXT, NAME, SEVERITY and\n"
        "STATUS. The program subscribes to the topic itself and says it has published only once the\n"
        "broker has passed the message on to the topic's subscribers.\n"
        "Exit status: 0 when the broker has published it, 1 when it could not be published (broker not\n"
        "reached, login refused, no confirmation), 2 for bad arguments.\n"
        "\n"
        "Settings: the file named by PHAROLUXCONFIG, otherwise $HOME/.config/pharolux.ini, which the\n"
        "daemon reads too: ActiveMQURI, ActiveMQTopicName, ActiveMQUsername, ActiveMQPassword and\n"
        "ActiveMQCACertificates.\n";
}

std::string PublishCommandLine::version()
{
    // The two literals are joined at compile time, so PHAROLUX_VERSION must be a macro that
    // expands to a quoted string.
    return "pharolux-publish " PHAROLUX_VERSION;
}

} // namespace Pharolux
