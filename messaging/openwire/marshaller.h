#ifndef PHAROLUX_OPENWIRE_MARSHALLER_H
#define PHAROLUX_OPENWIRE_MARSHALLER_H

#include "datastructure.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace openwire {

class ByteReader;
class ByteWriter;

// Loose OpenWire encoding without the marshal cache, for one negotiated
// version (1 to 12). Every type of the protocol is known by its field table,
// so that nested objects of any kind can be decoded and nothing is skipped
// on trust.
class Marshaller
{
public:
    static const int highestVersion = 12;

    Marshaller(int version, bool stackTraceEnabled);

    // Number of field slots of a type (over all versions); 0 for unknown types.
    static std::size_t fieldCount(std::uint8_t type);
    static bool isKnownType(std::uint8_t type, int version);

    // Decodes one frame without its size prefix: type byte and fields, which
    // must fill the buffer exactly. Null for the null command (type 0).
    // Throws ProtocolError for anything else that does not fit.
    StructurePtr decodeFrame(const void* data, std::size_t size) const;

    // A command with its size prefix, ready to send.
    std::string encodeFrame(const DataStructure& command) const;

    // Single objects, without frame (for tests and nested use).
    StructurePtr decodeStructure(ByteReader& reader, std::uint8_t type, int depth) const;
    void encodeStructure(ByteWriter& writer, const DataStructure& structure) const;

private:
    std::shared_ptr<Throwable> decodeThrowable(ByteReader& reader, int depth) const;
    StructurePtr decodeObject(ByteReader& reader, int depth) const;
    void encodeThrowable(ByteWriter& writer, const Throwable* throwable) const;
    void encodeObject(ByteWriter& writer, const DataStructure* structure) const;

    int wireVersion;
    bool stackTrace;
};

} // namespace openwire

#endif
