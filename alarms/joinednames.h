#ifndef PHAROLUX_JOINEDNAMES_H
#define PHAROLUX_JOINEDNAMES_H

#include <string>
#include <vector>

namespace Pharolux {

// Names (PVs, addresses, hosts) as people read a list of them: "a, b, c".
inline std::string joinedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace Pharolux

#endif
