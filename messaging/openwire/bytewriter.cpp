/*
 * Writes integers high byte first by shifting, so the result does not depend on the machine's own
 * byte order.
 */
#include "bytewriter.h"

namespace openwire {

void ByteWriter::writeUint16(std::uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

void ByteWriter::writeInt32(std::int32_t value)
{
    // Shifting is done unsigned, so that negative values keep their two's complement bytes: -2
    // goes out as FF FF FF FE.
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void ByteWriter::writeInt64(std::int64_t value)
{
    const auto v = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// The four bytes must have been written already, as the patch replaces them and does not lengthen
// the string.
void ByteWriter::patchInt32(std::size_t offset, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

} // namespace openwire
