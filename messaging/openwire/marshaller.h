#ifndef PHAROLUX_OPENWIRE_MARSHALLER_H
#define PHAROLUX_OPENWIRE_MARSHALLER_H

#include "bytereader.h"
#include "datastructure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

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

// Loose OpenWire encoding, for one negotiated version (1 to 12), with or
// without the marshal cache. Every type of the protocol is known by its
// field table, so that nested objects of any kind can be decoded and nothing
// is skipped on trust. With the cache on, the objects the broker sends
// through it are kept under their keys for the frames after; one marshaller
// and its copies (the dispatch decoder's) share them, and only the link's
// reader may decode.
class Marshaller
{
public:
    static constexpr int highestVersion = 12;

    // cacheSize > 0: the marshal cache is on, with that many keys.
    Marshaller(int version, bool stackTraceEnabled, int cacheSize = 0);

    bool cacheEnabled() const { return static_cast<bool>(cache); }
    // The object sent before under the key; ProtocolError for a key out of
    // range or not yet set.
    StructurePtr cachedAt(int key) const;
    void remember(int key, StructurePtr object) const;
    // A field sent through the cache: a flag, the key, then the object only
    // when it is new (made by makeNew and kept under the key); else the one
    // kept.
    template <typename MakeNew>
    StructurePtr readCached(ByteReader& reader, MakeNew makeNew) const
    {
        const bool fresh = reader.readBool();
        const std::int16_t key = reader.readInt16();
        if (!fresh)
            return cachedAt(key);
        StructurePtr object = makeNew();
        remember(key, object);
        return object;
    }

    // While a frame is decoded, what it brings into the cache is held back
    // and only kept once the whole frame has decoded: a frame given up
    // halfway must leave the cache as it was, for the next reading of it.
    class FrameChanges
    {
    public:
        explicit FrameChanges(const Marshaller& wire);
        ~FrameChanges();
        FrameChanges(const FrameChanges&) = delete;
        FrameChanges& operator=(const FrameChanges&) = delete;
        void keep();

    private:
        const Marshaller& wire;
        bool kept = false;
    };

    // Number of field slots of a type (over all versions); 0 for unknown types.
    static std::size_t fieldCount(std::uint8_t type);
    static bool isKnownType(std::uint8_t type, int version);
    // What decoding a structure of the type charges to its DecodeBudget.
    static std::size_t structureCost(std::uint8_t type);
    int version() const { return wireVersion; }
    // A structure of the type with every field null or 0, a letter per field
    // slot: its size in bytes, 'o' for an object, 'c' for an object sent
    // through the marshal cache, '-' for a field not in the version.
    static std::string nullLayout(std::uint8_t type, int version);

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

    // With the marshal cache on: reads a whole frame that did not decode
    // (over its budget, say) without making its structures, only to keep
    // the objects it brings into the cache, so that the frames after it
    // decode right. Throws ProtocolError when even that is not possible:
    // the stream cannot be trusted after it.
    void walkFrame(const void* data, std::size_t size) const;
    // The same for a dispatch of fullSize bytes of which only the head and
    // the last tailSize bytes were kept: its body and properties are passed
    // over by their sizes, and what follows them must lie in the tail.
    void walkDispatchAround(const void* head, std::size_t headSize, const void* tail, std::size_t tailSize,
                            std::size_t fullSize) const;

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
    void walkStructure(ByteReader& reader, std::uint8_t type, int depth) const;
    void walkFields(ByteReader& reader, std::uint8_t type, std::size_t first, std::size_t end, int depth) const;
    void walkObject(ByteReader& reader, int depth) const;
    void walkThrowable(ByteReader& reader, int depth) const;
    void encodeThrowable(ByteWriter& writer, const Throwable* throwable) const;
    void encodeObject(ByteWriter& writer, const DataStructure* structure) const;

    struct CacheSlot
    {
        bool set = false;
        StructurePtr object;
    };
    struct Cache
    {
        std::vector<CacheSlot> slots;
        bool holding = false;
        std::vector<std::pair<int, StructurePtr>> held; // in the frame's order
    };

    int wireVersion;
    bool stackTrace;
    // Shared by the copies made for the same link (the dispatch decoder's).
    std::shared_ptr<Cache> cache;
};

} // namespace openwire

#endif
