#include "bytereader.h"

#include "protocolerror.h"

#include <cstring>

namespace openwire {

void ByteReader::require(std::size_t count) const
{
    if (count > length - position)
        throw ProtocolError("truncated data: " + std::to_string(count) + " more bytes needed at offset "
                            + std::to_string(position) + ", " + std::to_string(length - position) + " left");
}

std::uint8_t ByteReader::readUint8()
{
    require(1);
    return begin[position++];
}

std::uint16_t ByteReader::readUint16()
{
    require(2);
    const unsigned char* p = begin + position;
    position += 2;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::int32_t ByteReader::readInt32()
{
    require(4);
    const unsigned char* p = begin + position;
    position += 4;
    return static_cast<std::int32_t>(bigEndian32(p));
}

std::int64_t ByteReader::readInt64()
{
    require(8);
    const unsigned char* p = begin + position;
    position += 8;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return static_cast<std::int64_t>(value);
}

float ByteReader::readFloat()
{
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
    const unsigned char* p = skip(count);
    return std::string(reinterpret_cast<const char*>(p), count);
}

const unsigned char* ByteReader::skip(std::size_t count)
{
    require(count);
    const unsigned char* p = begin + position;
    position += count;
    return p;
}

} // namespace openwire
