#ifndef PHAROLUX_OPENWIRE_BYTEWRITER_H
#define PHAROLUX_OPENWIRE_BYTEWRITER_H

#include <cstdint>
#include <string>

namespace openwire {

// Appends big-endian values to a byte string.
class ByteWriter
{
public:
    void writeUint8(std::uint8_t value) { out += static_cast<char>(value); }
    void writeBool(bool value) { writeUint8(value ? 1 : 0); }
    void writeUint16(std::uint16_t value);
    void writeInt32(std::int32_t value);
    void writeInt64(std::int64_t value);
    void writeRaw(const std::string& bytes) { out += bytes; }
    // Overwrites four bytes at offset, for size prefixes written afterwards.
    void patchInt32(std::size_t offset, std::int32_t value);

    std::size_t size() const { return out.size(); }
    std::string take() { return std::move(out); }

private:
    std::string out;
};

} // namespace openwire

#endif
