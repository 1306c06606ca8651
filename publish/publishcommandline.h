#ifndef PHAROLUX_PUBLISHCOMMANDLINE_H
#define PHAROLUX_PUBLISHCOMMANDLINE_H

#include <string>
#include <vector>

namespace Pharolux {

// The arguments of pharolux-publish: which message to send, and where to when
// the settings file is not to say it.
class PublishCommandLine
{
public:
    enum class Action { Publish, Help, Version, Misuse };

    struct Request
    {
        // Empty: the settings file's.
        std::string brokerURI;
        std::string topic;
        bool idle = false;
        std::string pvName;
        // As the alarm server writes it (upper case); the status as given, or
        // the default for the severity.
        std::string severity;
        std::string status;
    };

    struct Parsed
    {
        Action action = Action::Misuse;
        Request request;
        // Why the arguments were refused (Misuse), in one line.
        std::string problem;
    };

    static Parsed parse(const std::vector<std::string>& arguments);

    static std::string usage(const std::string& program);
    static std::string usageLine(const std::string& program);
    static std::string version();
};

} // namespace Pharolux

#endif
