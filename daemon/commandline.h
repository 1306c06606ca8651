#ifndef PHAROLUX_COMMANDLINE_H
#define PHAROLUX_COMMANDLINE_H

#include <string>
#include <vector>

namespace Pharolux {

// The daemon's few options. Without any it runs as the service it is.
class CommandLine
{
public:
    enum class Action { Run, Help, Version, Check, Misuse };

    static Action parse(const std::vector<std::string>& arguments);

    // The usage text of --help, and its first line, which a misuse gets.
    static std::string usage(const std::string& program);
    static std::string usageLine(const std::string& program);
    static std::string version();
};

} // namespace Pharolux

#endif
