#ifndef PHAROLUX_OPENWIRE_MODIFIEDUTF8_H
#define PHAROLUX_OPENWIRE_MODIFIEDUTF8_H

#include <cstddef>
#include <string>

namespace openwire {

// Java's modified UTF-8, as every string travels in OpenWire: U+0000 as the
// two bytes C0 80, characters outside the BMP as two three-byte surrogates.
class ModifiedUtf8
{
public:
    // Always yields valid UTF-8: surrogate pairs are joined, C0 80 becomes a
    // zero byte, and whatever cannot be decoded becomes U+FFFD.
    static std::string toUtf8(const char* data, std::size_t size);
    static std::string toUtf8(const std::string& text) { return toUtf8(text.data(), text.size()); }
    // The most bytes toUtf8 can make of size bytes: one undecodable byte
    // becomes the three bytes of U+FFFD.
    static std::size_t utf8SizeBound(std::size_t size) { return 3 * size; }

    // The reverse, for strings this client sends. Invalid UTF-8 input bytes
    // are sent as U+FFFD.
    static std::string fromUtf8(const std::string& text);

    // One UTF-16 code unit as UTF-8 (a lone surrogate becomes U+FFFD).
    static std::string fromCodeUnit(char16_t unit);
};

} // namespace openwire

#endif
