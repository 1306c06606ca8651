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

    // The fixed-size reads are inline: the codec makes dozens per message,
    // and a call for each bound check showed in the reader thread's profile.
    std::uint8_t readUint8()
    {
        require(1);
        return begin[position++];
    }
    std::int8_t readInt8() { return static_cast<std::int8_t>(readUint8()); }
    bool readBool() { return readUint8() != 0; }
    std::uint16_t readUint16()
    {
        const unsigned char* p = skip(2);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::int16_t readInt16() { return static_cast<std::int16_t>(readUint16()); }
    std::int32_t readInt32() { return static_cast<std::int32_t>(bigEndian32(skip(4))); }
    std::int64_t readInt64()
    {
        const unsigned char* p = skip(8);
        return static_cast<std::int64_t>((std::uint64_t(bigEndian32(p)) << 32) | bigEndian32(p + 4));
    }
    float readFloat();
    double readDouble();
    // Raw bytes, unconverted.
    std::string readBytes(std::size_t count);
    const unsigned char* skip(std::size_t count)
    {
        require(count);
        const unsigned char* p = begin + position;
        position += count;
        return p;
    }

    // Throws ProtocolError unless count more bytes are there.
    void require(std::size_t count) const
    {
        if (count > length - position)
            truncated(count);
    }

    // The four bytes at p as a big-endian number, for callers that check
    // the bounds themselves (the frame size prefix).
    static std::uint32_t bigEndian32(const unsigned char* p)
    {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
            | std::uint32_t(p[3]);
    }

private:
    [[noreturn]] void truncated(std::size_t count) const;

    const unsigned char* begin;
    std::size_t position;
    std::size_t length;
};

} // namespace openwire

#endif
