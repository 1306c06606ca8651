#ifndef PHAROLUX_OPENWIRE_BYTEREADER_H
#define PHAROLUX_OPENWIRE_BYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace openwire {

// Reads big-endian values from a bounded buffer. Every read checks the bound
// and throws ProtocolError instead of running past the end.
class ByteReader
{
public:
    ByteReader(const void* data, std::size_t size)
        : begin(static_cast<const unsigned char*>(data))
        , position(0)
        , length(size)
    {
    }

    std::size_t remaining() const { return length - position; }
    bool atEnd() const { return position == length; }

    std::uint8_t readUint8();
    std::int8_t readInt8() { return static_cast<std::int8_t>(readUint8()); }
    bool readBool() { return readUint8() != 0; }
    std::uint16_t readUint16();
    std::int16_t readInt16() { return static_cast<std::int16_t>(readUint16()); }
    std::int32_t readInt32();
    std::int64_t readInt64();
    float readFloat();
    double readDouble();
    // Raw bytes, unconverted.
    std::string readBytes(std::size_t count);
    const unsigned char* skip(std::size_t count);

    // Throws ProtocolError unless count more bytes are there.
    void require(std::size_t count) const;

    // The four bytes at p as a big-endian number, for callers that check
    // the bounds themselves (the frame size prefix).
    static std::uint32_t bigEndian32(const unsigned char* p)
    {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
            | std::uint32_t(p[3]);
    }

private:
    const unsigned char* begin;
    std::size_t position;
    std::size_t length;
};

} // namespace openwire

#endif
