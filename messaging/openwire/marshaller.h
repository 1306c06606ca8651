#ifndef PHAROLUX_OPENWIRE_MARSHALLER_H
#define PHAROLUX_OPENWIRE_MARSHALLER_H

#include "datastructure.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace openwire {

class ByteReader;
class ByteWriter;
class DecodeBudget;

// The leading fields of a MessageDispatch: what it takes to route and to
// acknowledge the message it carries, read without the rest of the frame.
struct DispatchHead
{
    StructurePtr consumerId;
    StructurePtr destination; // the dispatch's, else the message's own
    StructurePtr messageId;
    std::uint8_t messageType = 0; // 0: the dispatch carries no message
};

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
    // What decoding a structure of the type charges to its DecodeBudget.
    static std::size_t structureCost(std::uint8_t type);
    int version() const { return wireVersion; }

    // Decodes one frame without its size prefix: type byte and fields, which
    // must fill the buffer exactly. Null for the null command (type 0).
    // Throws ProtocolError for anything else that does not fit, and for a
    // frame whose structures would take more memory than DecodeBudget allows
    // for its size.
    StructurePtr decodeFrame(const void* data, std::size_t size) const;

    // The head of a MessageDispatch frame, of which data may hold only the
    // beginning: for a frame too large to take whole, or one whose later
    // fields do not decode. Throws ProtocolError when the head itself is not
    // there or does not decode.
    DispatchHead decodeDispatchHead(const void* data, std::size_t size) const;

    // A command with its size prefix, ready to send.
    std::string encodeFrame(const DataStructure& command) const;

    // Single objects, without frame (for tests and nested use).
    StructurePtr decodeStructure(ByteReader& reader, std::uint8_t type, int depth, DecodeBudget& budget) const;
    void encodeStructure(ByteWriter& writer, const DataStructure& structure) const;

private:
    // The fields of a structure from first up to (not including) end.
    void decodeFields(ByteReader& reader, DataStructure& structure, std::size_t first, std::size_t end, int depth,
                      DecodeBudget& budget) const;
    std::shared_ptr<Throwable> decodeThrowable(ByteReader& reader, int depth, DecodeBudget& budget) const;
    StructurePtr decodeObject(ByteReader& reader, int depth, DecodeBudget& budget) const;
    void encodeThrowable(ByteWriter& writer, const Throwable* throwable) const;
    void encodeObject(ByteWriter& writer, const DataStructure* structure) const;

    int wireVersion;
    bool stackTrace;
};

} // namespace openwire

#endif
