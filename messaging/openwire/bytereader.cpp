/*
 * The reader's less frequent parts: the error for a short buffer, floating-point values and raw
 * byte strings.
 */
#include "bytereader.h"

#include "protocolerror.h"

#include <cstring>

namespace openwire {

void ByteReader::truncated(std::size_t count) const
{
    throw ProtocolError("truncated data: " + std::to_string(count) + " more bytes needed at offset "
                        + std::to_string(position) + ", " + std::to_string(length - position) + " left");
}

float ByteReader::readFloat()
{
    // The integer read has already put the bytes in order, so only the bit pattern is copied: 3F
    // 80 00 00 gives 1.0.
    const std::uint32_t bits = static_cast<std::uint32_t>(readInt32());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double ByteReader::readDouble()
{
    const std::uint64_t bits = static_cast<std::uint64_t>(readInt64());
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string ByteReader::readBytes(std::size_t count)
{
    // Checks the bound first, so an oversized count throws before a string is allocated.
    const unsigned char* p = skip(count);
    return std::string(reinterpret_cast<const char*>(p), count);
}

} // namespace openwire
