#ifndef PHAROLUX_OPENWIRE_TEXTUTIL_H
#define PHAROLUX_OPENWIRE_TEXTUTIL_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace openwire {

// Small text helpers shared by the URI parser and the value conversions.
// Defined here, inline, because the frame decoder's fuzz target compiles a
// fixed list of the library's sources.
class TextUtil
{
public:
    // ASCII letters only: option names and keywords, whatever the locale.
    static std::string lowerAscii(const std::string& text)
    {
        std::string lower = text;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }

    // A whole decimal number (as strtoll reads it) from low to high; false
    // for an empty text, anything after the number, or one out of range.
    static bool parseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value)
    {
        errno = 0;
        char* end = nullptr;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE || number < low || number > high)
            return false;
        value = number;
        return true;
    }
};

} // namespace openwire

#endif
