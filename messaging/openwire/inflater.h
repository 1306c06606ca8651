#ifndef PHAROLUX_OPENWIRE_INFLATER_H
#define PHAROLUX_OPENWIRE_INFLATER_H

#include <cstddef>
#include <string>

namespace openwire {

// zlib streams (RFC 1950), as Java's Deflater writes compressed bodies.
class Inflater
{
public:
    // Inflates the whole stream; more than limit bytes of output, a broken
    // stream or one that does not end raise ProtocolError.
    static std::string inflate(const char* compressed, std::size_t size, std::size_t limit);
    static std::string inflate(const std::string& compressed, std::size_t limit)
    {
        return inflate(compressed.data(), compressed.size(), limit);
    }
};

} // namespace openwire

#endif
