/*
 * Turns OpenWire frames into DataStructure trees and back, driven by one table that lists the
 * fields of each type in wire order with the versions that carry them. Decoding builds the tree
 * and charges a DecodeBudget as it goes; walking reads the same layout for its checks alone,
 * building little more than the objects the marshal cache must remember. Both recurse through
 * objects and throwables with a depth limit. The marshal cache is state shared by copies of a
 * Marshaller, and FrameChanges holds back a frame's additions to it until the frame is accepted.
 */
#include "marshaller.h"

#include "bytereader.h"
#include "bytewriter.h"
#include "decodebudget.h"
#include "protocolerror.h"

#include <array>
#include <limits>
#include <vector>

namespace openwire {

namespace {

// Deeper nesting than this is not produced by any broker; refusing it keeps a
// garbled frame from exhausting the stack.
const int maximumDepth = 48;

// Cached: an object the sender may pass through the marshal cache once it is
// negotiated on; without it, the same as Object.
enum class Kind : std::uint8_t { Int8, Int32, Int64, Bool, String, Bytes, Object, Cached, ObjectArray, Throwable, Magic };

// One field on the wire. since and until are both inclusive, so a field with 1 and 9 is read in
// version 9 and absent in version 10.
struct FieldLayout
{
    Kind kind;
    std::uint8_t since;
    std::uint8_t until;
};

// Types without fields are unknown ones.
struct TypeLayout
{
    // The first version that knows the type at all, apart from the versions of its fields: type 19
    // is refused in version 2 even though its header fields start at 1.
    std::uint8_t since = 1;
    std::vector<FieldLayout> fields;
};

// The defaults describe a field present from version 1 on; 255 as the last version stands for no
// end.
FieldLayout f(Kind kind, std::uint8_t since = 1, std::uint8_t until = 255)
{
    return FieldLayout{kind, since, until};
}

// The command id and the response-required flag that open a command.
std::vector<FieldLayout> header()
{
    return {f(Kind::Int32), f(Kind::Bool)};
}

// Puts the two header fields in front, so a command's own first field has index 2. The index
// constants used with these types count the header too.
std::vector<FieldLayout> withHeader(std::vector<FieldLayout> fields)
{
    std::vector<FieldLayout> all = header();
    all.insert(all.end(), fields.begin(), fields.end());
    return all;
}

// The layout shared by the message types, 32 slots with the header; the body is slot 17 and the
// properties slot 18. Version 1 carries 27 of them, as five have a later since.
// DispatchDecoder::decode reads this same sequence by hand, so a change here has to be made there
// as well.
std::vector<FieldLayout> messageFields()
{
    using K = Kind;
    return withHeader({
        f(K::Cached), f(K::Cached), f(K::Cached), f(K::Cached), f(K::Object), f(K::Cached), // ids, destinations
        f(K::String), f(K::Int32), f(K::String), f(K::Bool), f(K::Int64), f(K::Int8),        // group .. priority
        f(K::Object), f(K::Int64), f(K::String), f(K::Bytes), f(K::Bytes), f(K::Object),     // reply-to .. data structure
        f(K::Cached), f(K::Bool), f(K::Int32), f(K::ObjectArray), f(K::Int64), f(K::String), // target .. user id
        f(K::Bool), f(K::Bool, 2), f(K::ObjectArray, 3), f(K::Int64, 3), f(K::Int64, 3), f(K::Bool, 10),
    });
}

// Built once, at the first call, and read-only afterwards. With 256 entries any type byte is a
// valid index, and a type not set below keeps an empty field list, which isKnownType takes as
// unknown. The position of a field here is also its slot in DataStructure::fields, so inserting or
// reordering entries moves the slots that index constants refer to.
const std::array<TypeLayout, 256>& table()
{
    static const std::array<TypeLayout, 256> types = [] {
        using K = Kind;
        std::array<TypeLayout, 256> t;
        // since is the type's own first version; the fields carry theirs separately.
        auto set = [&t](int type, std::vector<FieldLayout> fields, std::uint8_t since = 1) {
            t[type].since = since;
            t[type].fields = std::move(fields);
        };
        set(1, {f(K::Magic), f(K::Int32), f(K::Bytes)});
        set(2, withHeader({f(K::Cached), f(K::String), f(K::ObjectArray), f(K::String), f(K::Bool), f(K::Bool),
                           f(K::Bool), f(K::Bool, 2), f(K::Bool, 2), f(K::Int64, 2), f(K::String, 3),
                           f(K::String, 3)}));
        set(3, withHeader({f(K::Cached), f(K::String), f(K::String), f(K::String), f(K::ObjectArray), f(K::Bool),
                           f(K::Bool), f(K::Bool, 2), f(K::Bool, 6), f(K::Bool, 6), f(K::String, 8)}));
        set(4, withHeader({f(K::Cached)}));
        set(5, withHeader({f(K::Cached), f(K::Bool), f(K::Cached), f(K::Int32), f(K::Int32), f(K::Bool),
                           f(K::String), f(K::String, 10), f(K::String), f(K::Bool), f(K::Bool), f(K::Bool),
                           f(K::Int8), f(K::ObjectArray), f(K::Object), f(K::Bool), f(K::Bool), f(K::Bool),
                           f(K::ObjectArray, 4)}));
        set(6, withHeader({f(K::Cached), f(K::Cached), f(K::ObjectArray), f(K::Bool, 2), f(K::Int32, 3)}));
        set(7, withHeader({f(K::Cached), f(K::Cached), f(K::Int8)}));
        set(8, withHeader({f(K::Cached), f(K::Cached), f(K::Int8), f(K::Int64), f(K::ObjectArray)}));
        set(9, withHeader({f(K::Cached), f(K::String), f(K::String)}));
        set(10, header());
        set(11, header());
        set(12, withHeader({f(K::Cached), f(K::Int64, 5)}));
        set(14, withHeader({f(K::String)}));
        set(15, header());
        set(16, withHeader({f(K::Throwable), f(K::Object)}));
        set(17, withHeader({f(K::Object, 6), f(K::Bool), f(K::Object), f(K::Int32), f(K::Bool, 2), f(K::Bool, 2),
                            f(K::Bool, 2)}));
        set(18, withHeader({f(K::Bool), f(K::Bool), f(K::Bool), f(K::Bool), f(K::Bool), f(K::String, 6),
                            f(K::String, 6), f(K::Bool, 6), f(K::Bytes, 8)}));
        set(19, withHeader({f(K::Object, 3), f(K::Int32, 3)}), 3);
        set(20, withHeader({f(K::Cached, 2), f(K::Cached, 2), f(K::Int64, 2), f(K::String, 3), f(K::Object, 3)}), 2);
        set(21, withHeader({f(K::Cached), f(K::Cached), f(K::Object), f(K::Int32)}));
        set(22, withHeader({f(K::Cached), f(K::Cached), f(K::Cached), f(K::Int8), f(K::Object), f(K::Object),
                            f(K::Int32), f(K::Throwable, 7)}));
        for (int type = 23; type <= 28; ++type)
            set(type, messageFields());
        // Extra fields go at the end, so the slots of the common message fields stay the same for
        // this type and code that indexes a message need not tell them apart.
        std::vector<FieldLayout> blob = messageFields();
        blob.push_back(f(K::String, 3));
        blob.push_back(f(K::String, 3));
        blob.push_back(f(K::Bool, 3));
        set(29, blob, 3);
        set(30, withHeader({f(K::Int32)}));
        set(31, withHeader({f(K::Int32), f(K::Throwable)}));
        set(32, withHeader({f(K::Int32), f(K::Object)}));
        set(33, withHeader({f(K::Int32), f(K::ObjectArray)}));
        set(34, withHeader({f(K::Int32), f(K::Int32)}));
        set(40, {f(K::String), f(K::String)});
        set(50, {f(K::Object), f(K::Object), f(K::Int64), f(K::String), f(K::String), f(K::Object)});
        set(52, {f(K::Object), f(K::Object)});
        set(53, {f(K::String)});
        set(54, {f(K::Object), f(K::Int8), f(K::Bool)});
        set(55, {f(K::String), f(K::Cached), f(K::String), f(K::String), f(K::Object, 3), f(K::Bool, 11)});
        set(60, {f(K::Int32), f(K::Bytes)});
        set(61, {f(K::Int32), f(K::Bytes)});
        set(65, withHeader({f(K::Int32), f(K::Int32)}));
        set(90, withHeader({f(K::Cached), f(K::Cached), f(K::Int64), f(K::Object)}));
        // The one type whose fields moved: before v10 the TTL came first.
        set(91, {f(K::Int32, 1, 9), f(K::Cached), f(K::Int32, 10), f(K::Int32, 10)});
        set(92, withHeader({f(K::Object), f(K::String), f(K::ObjectArray)}), 12);
        for (int type = 100; type <= 103; ++type)
            set(type, {f(K::String)});
        set(110, {f(K::String, 10), f(K::Cached), f(K::Int64), f(K::Int64)});
        set(111, {f(K::Int64), f(K::Cached)});
        set(112, {f(K::Int32), f(K::Bytes), f(K::Bytes)});
        set(120, {f(K::String)});
        set(121, {f(K::String), f(K::Int64)});
        set(122, {f(K::String), f(K::Int64), f(K::Int64)});
        set(123, {f(K::String), f(K::Int64), f(K::Int64)});
        set(124, {f(K::String)});
        return t;
    }();
    return types;
}

// Fields outside the version take no bytes on the wire but keep their slot, which is why the loops
// skip them rather than renumber.
bool inVersion(const FieldLayout& layout, int version)
{
    return version >= layout.since && version <= layout.until;
}

// present tells a null string from an empty one, as both return an empty string. A null string is
// a single zero byte; otherwise a two-byte length and the raw bytes follow.
std::string readString(ByteReader& reader, bool& present, DecodeBudget& budget)
{
    present = reader.readBool();
    if (!present)
        return std::string();
    const std::uint16_t size = reader.readUint16();
    // The length is checked against the bytes left before the budget is charged and the copy made.
    // A length of 20 is charged as 21 bytes, one of 15 or less as nothing.
    reader.require(size);
    budget.chargeText(size);
    return reader.readBytes(size);
}

// What a structure of the type takes in memory once made: the object, its
// field slots and the allocator's share.
std::size_t costOfFields(std::size_t fieldCount)
{
    return sizeof(DataStructure) + 32 + fieldCount * sizeof(Field);
}

// The counterpart of readString. The bytes go out as they are, without any conversion of the text.
void writeString(ByteWriter& writer, bool present, const std::string& raw)
{
    writer.writeBool(present);
    if (!present)
        return;
    // The length field has two bytes, so 65535 is the longest string; a longer one would be
    // written with a truncated length and the receiver would lose its place.
    if (raw.size() > std::numeric_limits<std::uint16_t>::max())
        throw ProtocolError("string field too long to encode: " + std::to_string(raw.size()) + " bytes");
    writer.writeUint16(static_cast<std::uint16_t>(raw.size()));
    writer.writeRaw(raw);
}

} // namespace

Marshaller::Marshaller(int version, bool stackTraceEnabled, int cacheSize)
    : wireVersion(version)
    , stackTrace(stackTraceEnabled)
{
    // Without a cache, cached fields are read and written as plain objects, with no flag and key
    // before them. The cache sits behind a shared pointer, so a copy of this marshaller, such as
    // the one in DispatchDecoder, sees the same slots, and const methods can update them.
    if (cacheSize > 0) {
        cache = std::make_shared<Cache>();
        cache->slots.resize(static_cast<std::size_t>(cacheSize));
    }
}

// Looks up what an earlier field stored under the key. The entries held for the current frame come
// before the slots, newest first: if the frame set key 3 to one object and then to another, the
// second is found, just as if both had gone straight into the slot.
StructurePtr Marshaller::cachedAt(int key) const
{
    if (!cache || key < 0 || static_cast<std::size_t>(key) >= cache->slots.size())
        throw ProtocolError("marshal cache key " + std::to_string(key) + " out of range");
    for (auto held = cache->held.rbegin(); held != cache->held.rend(); ++held) {
        if (held->first == key)
            return held->second;
    }
    const CacheSlot& slot = cache->slots[static_cast<std::size_t>(key)];
    // A slot may rightly hold a null object, so only the flag tells a stored null from a key that
    // was never set.
    if (!slot.set)
        throw ProtocolError("marshal cache key " + std::to_string(key) + " used before it was set");
    return slot.object;
}

// Stores an object, which may be null, under a key chosen by the sender. The range check here also
// covers FrameChanges::keep, which indexes the slots with held keys unchecked.
void Marshaller::remember(int key, StructurePtr object) const
{
    if (!cache || key < 0 || static_cast<std::size_t>(key) >= cache->slots.size())
        throw ProtocolError("marshal cache key " + std::to_string(key) + " out of range");
    // While a FrameChanges is active the slots stay untouched, so that a frame that fails or is
    // read a second time starts from the same cache.
    if (cache->holding) {
        cache->held.emplace_back(key, std::move(object));
        return;
    }
    CacheSlot& slot = cache->slots[static_cast<std::size_t>(key)];
    slot.set = true;
    slot.object = std::move(object);
}

// Starts holding back cache additions. Only one may be active on a cache at a time: a second would
// drop what the first holds, and its end would switch holding off for both. Without this, reading
// a frame twice could resolve a reference to an object that the same frame stores only later on.
Marshaller::FrameChanges::FrameChanges(const Marshaller& wire)
    : wire(wire)
{
    if (wire.cache) {
        wire.cache->holding = true;
        wire.cache->held.clear();
    }
}

// Unless keep was called, the held entries are dropped and the slots stay as they were before the
// frame. This also covers leaving by an exception.
Marshaller::FrameChanges::~FrameChanges()
{
    if (wire.cache && !kept) {
        wire.cache->holding = false;
        wire.cache->held.clear();
    }
}

// Accepts the frame. From here on remember writes to the slots directly again.
void Marshaller::FrameChanges::keep()
{
    kept = true;
    if (!wire.cache)
        return;
    wire.cache->holding = false;
    // Applied in the order they were read, so that for a key set twice the later object stays.
    for (auto& held : wire.cache->held) {
        CacheSlot& slot = wire.cache->slots[static_cast<std::size_t>(held.first)];
        slot.set = true;
        slot.object = std::move(held.second);
    }
    wire.cache->held.clear();
}

// Counts the slots of the type in all versions, including those the current version leaves out;
// zero for an unknown type.
std::size_t Marshaller::fieldCount(std::uint8_t type)
{
    return table()[type].fields.size();
}

// Describes the type with its fields null, one character for each slot: the byte count on the
// wire, '-' for a field not in the version, 'o' for an object and 'c' for one that may go through
// the cache. Type 12 gives "41c-" in version 4 and "41c8" in version 5.
std::string Marshaller::nullLayout(std::uint8_t type, int version)
{
    std::string out;
    for (const FieldLayout& field : table()[type].fields) {
        if (!inVersion(field, version)) {
            out += '-';
            continue;
        }
        switch (field.kind) {
        case Kind::Int8: case Kind::Bool: case Kind::String: case Kind::Bytes: case Kind::ObjectArray:
        case Kind::Throwable:
            out += '1';
            break;
        case Kind::Int32:
            out += '4';
            break;
        case Kind::Int64: case Kind::Magic:
            out += '8';
            break;
        case Kind::Object:
            out += 'o';
            break;
        case Kind::Cached:
            out += 'c';
            break;
        }
    }
    return out;
}

// Public so that DispatchDecoder can charge its budget the same amounts as decodeStructure, and so
// reach the limit at the same point.
std::size_t Marshaller::structureCost(std::uint8_t type)
{
    return costOfFields(fieldCount(type));
}

bool Marshaller::isKnownType(std::uint8_t type, int version)
{
    const TypeLayout& layout = table()[type];
    return !layout.fields.empty() && version >= layout.since;
}

// Decodes a frame without its size prefix and returns null for the null command, a lone zero byte.
// The fields must use up the frame exactly, since leftover bytes mean that the layout and the data
// disagree.
StructurePtr Marshaller::decodeFrame(const void* data, std::size_t size) const
{
    ByteReader reader(data, size);
    // One budget serves the whole tree: a frame of 100 bytes may take 100 * 16 + 65536 = 67136
    // bytes of memory.
    DecodeBudget budget(size);
    const std::uint8_t type = reader.readUint8();
    if (type == 0) {
        if (!reader.atEnd())
            throw ProtocolError("null command with " + std::to_string(reader.remaining()) + " trailing bytes");
        return nullptr;
    }
    FrameChanges changes(*this);
    StructurePtr command = decodeStructure(reader, type, 0, budget);
    if (!reader.atEnd())
        throw ProtocolError("frame of type " + std::to_string(type) + " has " + std::to_string(reader.remaining())
                            + " bytes left over after its fields");
    // Called only after the check for leftover bytes, so that a refused frame leaves the marshal
    // cache unchanged.
    changes.keep();
    return command;
}

// Reads just far enough into a dispatch to learn its consumer, destination, message type and
// message id; the data may therefore be the start of a longer frame, provided it reaches past the
// message id. A dispatch without a message returns with the consumer and the destination alone.
DispatchHead Marshaller::decodeDispatchHead(const void* data, std::size_t size) const
{
    // Never kept: the head is read again by walkFrame or walkDispatchAround.
    FrameChanges changes(*this);
    ByteReader reader(data, size);
    DecodeBudget budget(size);
    if (reader.readUint8() != Type::MessageDispatch)
        throw ProtocolError("not a message dispatch");
    budget.charge(structureCost(Type::MessageDispatch));
    StructurePtr dispatch = DataStructure::create(Type::MessageDispatch);
    // The end index is exclusive, so this stops before the message field, whose not-null byte and
    // type are then read by hand.
    decodeFields(reader, *dispatch, 0, DispatchIndex::Message, 0, budget);
    DispatchHead head;
    head.consumerId = dispatch->object(DispatchIndex::ConsumerId);
    head.destination = dispatch->object(DispatchIndex::Destination);
    if (!reader.readBool())
        return head;
    head.messageType = reader.readUint8();
    if (head.messageType < Type::Message || head.messageType > Type::BlobMessage
        || !isKnownType(head.messageType, wireVersion))
        throw ProtocolError("message dispatch carries a structure of type " + std::to_string(head.messageType));
    budget.charge(structureCost(head.messageType));
    StructurePtr message = DataStructure::create(head.messageType);
    // One past the message id so that it is included. Depth 1 is what an object field of the
    // dispatch would get.
    decodeFields(reader, *message, 0, MessageIndex::MessageId + 1, 1, budget);
    head.messageId = message->object(MessageIndex::MessageId);
    // The dispatch's own destination comes first and the message's stands in only when that is
    // null, the same choice DispatchDecoder::decode makes.
    if (!head.destination)
        head.destination = message->object(MessageIndex::Destination);
    return head;
}

// Expects the type byte to have been read already. The checks and the charge come before the
// structure is made, so a refused one costs no memory.
StructurePtr Marshaller::decodeStructure(ByteReader& reader, std::uint8_t type, int depth, DecodeBudget& budget) const
{
    if (!isKnownType(type, wireVersion))
        throw ProtocolError("unknown data structure type " + std::to_string(type) + " for OpenWire version "
                            + std::to_string(wireVersion));
    if (depth > maximumDepth)
        throw ProtocolError("objects nested too deeply");
    budget.charge(structureCost(type));
    StructurePtr structure = DataStructure::create(type);
    decodeFields(reader, *structure, 0, structure->fields.size(), depth, budget);
    return structure;
}

// Reads the fields from first up to but not including end, into the slots of the same index. The
// reader must stand at the first of them. Fields the version does not carry are left as the
// structure was created, and nested objects go one level deeper.
void Marshaller::decodeFields(ByteReader& reader, DataStructure& structure, std::size_t first, std::size_t end,
                              int depth, DecodeBudget& budget) const
{
    const TypeLayout& layout = table()[structure.type];
    for (std::size_t i = first; i < end && i < layout.fields.size(); ++i) {
        const FieldLayout& fieldLayout = layout.fields[i];
        if (!inVersion(fieldLayout, wireVersion))
            continue;
        Field& field = structure.fields[i];
        switch (fieldLayout.kind) {
        case Kind::Int8:
            field.number = reader.readInt8();
            break;
        case Kind::Int32:
            field.number = reader.readInt32();
            break;
        case Kind::Int64:
            field.number = reader.readInt64();
            break;
        case Kind::Bool:
            field.number = reader.readBool() ? 1 : 0;
            break;
        case Kind::String:
            field.data = readString(reader, field.present, budget);
            break;
        case Kind::Bytes:
            field.present = reader.readBool();
            if (field.present) {
                const std::int32_t size = reader.readInt32();
                if (size < 0)
                    throw ProtocolError("negative byte array length " + std::to_string(size));
                // Checked before the charge and the copy, so a length that runs past the frame
                // fails without allocating the space it claims.
                reader.require(static_cast<std::size_t>(size));
                budget.chargeText(static_cast<std::size_t>(size));
                field.data = reader.readBytes(static_cast<std::size_t>(size));
            }
            break;
        case Kind::Object:
            field.object = decodeObject(reader, depth + 1, budget);
            field.present = static_cast<bool>(field.object);
            break;
        case Kind::Cached: {
            const auto make = [&] { return decodeObject(reader, depth + 1, budget); };
            // With a cache the field starts with a flag and a two-byte key, and the object follows
            // only when the flag says it is new; walkFields shows the same layout.
            field.object = cache ? readCached(reader, make) : make();
            field.present = static_cast<bool>(field.object);
            break;
        }
        case Kind::ObjectArray:
            field.present = reader.readBool();
            if (field.present) {
                const std::int16_t count = reader.readInt16();
                if (count < 0)
                    throw ProtocolError("negative object array length " + std::to_string(count));
                // Each element needs at least its not-null byte.
                reader.require(static_cast<std::size_t>(count));
                // Pays for the array of pointers only; each element that is not null is charged in
                // decodeStructure.
                budget.charge(static_cast<std::size_t>(count) * sizeof(StructurePtr));
                field.array.reserve(static_cast<std::size_t>(count));
                for (int n = 0; n < count; ++n)
                    field.array.push_back(decodeObject(reader, depth + 1, budget));
            }
            break;
        case Kind::Throwable:
            field.throwable = decodeThrowable(reader, depth + 1, budget);
            field.present = static_cast<bool>(field.throwable);
            break;
        case Kind::Magic:
            // Eight raw bytes with neither a not-null byte nor a length before them.
            field.data = reader.readBytes(8);
            field.present = true;
            break;
        }
    }
}

// Reads a not-null byte, then the type and the fields. Callers pass a depth already raised by one
// for the object.
StructurePtr Marshaller::decodeObject(ByteReader& reader, int depth, DecodeBudget& budget) const
{
    if (!reader.readBool())
        return nullptr;
    const std::uint8_t type = reader.readUint8();
    if (type == 0)
        throw ProtocolError("object marked present but of the null type");
    return decodeStructure(reader, type, depth, budget);
}

// Checks a whole frame against the layout without building its tree. It makes no FrameChanges of
// its own, so new cached objects go straight into the slots unless the caller has one active.
void Marshaller::walkFrame(const void* data, std::size_t size) const
{
    ByteReader reader(data, size);
    const std::uint8_t type = reader.readUint8();
    if (type != 0)
        walkStructure(reader, type, 0);
    if (!reader.atEnd())
        throw ProtocolError("frame of type " + std::to_string(type) + " has " + std::to_string(reader.remaining())
                            + " bytes left over after its fields");
}

// Walks a dispatch of which only the first headSize and the last tailSize bytes were kept, out of
// fullSize. Neither part may be larger than fullSize, as the sizes are subtracted. The gap has to
// fall within the body and the properties: the fields before them are read from the head, their
// lengths are used to step over them, and the rest is read from the tail.
void Marshaller::walkDispatchAround(const void* headData, std::size_t headSize, const void* tailData,
                                    std::size_t tailSize, std::size_t fullSize) const
{
    const auto* head = static_cast<const unsigned char*>(headData);
    const auto* tail = static_cast<const unsigned char*>(tailData);
    const std::size_t tailOffset = fullSize - tailSize;
    if (tailOffset <= headSize) {
        // Nothing was left out: the frame whole.
        std::string whole(reinterpret_cast<const char*>(head), headSize);
        // The parts may overlap, so the tail's repeated bytes are left out. With 100 bytes at the
        // head, 50 at the tail and 120 in full, the tail starts at 70; its first 30 bytes are
        // skipped and 20 are added.
        whole.append(reinterpret_cast<const char*>(tail) + (headSize - tailOffset), fullSize - headSize);
        walkFrame(whole.data(), whole.size());
        return;
    }
    ByteReader reader(head, headSize);
    if (reader.readUint8() != Type::MessageDispatch)
        throw ProtocolError("not a message dispatch");
    walkFields(reader, Type::MessageDispatch, 0, DispatchIndex::Message, 0);
    if (!reader.readBool())
        throw ProtocolError("a dispatch over its limit without a message");
    const std::uint8_t type = reader.readUint8();
    if (type < Type::Message || type > Type::BlobMessage || !isKnownType(type, wireVersion))
        throw ProtocolError("message dispatch carries a structure of type " + std::to_string(type));
    // Stops before the body, with the reader at its not-null byte.
    walkFields(reader, type, 0, MessageIndex::Content, 1);
    const auto notKept = [&] {
        return ProtocolError("its fields after the body are not within the " + std::to_string(headSize)
                             + " bytes kept at its start or the " + std::to_string(tailSize) + " at its end");
    };
    // The bytes at a place in the frame, from the head or the tail.
    auto at = [&](std::size_t offset, std::size_t count) -> const unsigned char* {
        // Written as a subtraction after the comparison so that a large offset or count cannot
        // wrap. The bytes asked for must lie wholly in one part; a range split between head and
        // tail is refused.
        if (offset <= headSize && count <= headSize - offset)
            return head + offset;
        if (offset >= tailOffset && offset <= fullSize && count <= fullSize - offset)
            return tail + (offset - tailOffset);
        throw notKept();
    };
    // From here on positions count from the start of the full frame, since the next fields may lie
    // in either part.
    std::size_t offset = headSize - reader.remaining();
    for (int field = 0; field < 2; ++field) { // content, properties
        if (*at(offset, 1) == 0) {
            offset += 1;
            continue;
        }
        // The not-null byte and the four-byte length are fetched together, and the added 1 steps
        // over the former.
        const auto size = static_cast<std::int32_t>(ByteReader::bigEndian32(at(offset, 5) + 1));
        if (size < 0)
            throw ProtocolError("negative byte array length " + std::to_string(size));
        // A body of 1000 bytes starting at offset 80 puts the properties at 80 + 5 + 1000 = 1085.
        // The content itself is not touched, so it may lie in the gap.
        offset += 5 + static_cast<std::size_t>(size);
    }
    // The remaining fields are read in one run, so they must begin inside the tail. With 1000
    // bytes in full and 200 at the tail, the offset has to be between 800 and 1000.
    if (offset < tailOffset || offset > fullSize)
        throw notKept();
    ByteReader rest(tail + (offset - tailOffset), fullSize - offset);
    // First the message's fields after the properties, then the dispatch's fields after the
    // message, as the message is nested inside the dispatch.
    walkFields(rest, type, MessageIndex::DataStructure, fieldCount(type), 1);
    walkFields(rest, Type::MessageDispatch, DispatchIndex::Message + 1, fieldCount(Type::MessageDispatch), 0);
    if (!rest.atEnd())
        throw ProtocolError("message dispatch has " + std::to_string(rest.remaining())
                            + " bytes left over after its fields");
}

// Applies the same version and depth checks as decodeStructure, but needs no budget because
// nothing is allocated for the structure itself.
void Marshaller::walkStructure(ByteReader& reader, std::uint8_t type, int depth) const
{
    if (!isKnownType(type, wireVersion))
        throw ProtocolError("unknown data structure type " + std::to_string(type) + " for OpenWire version "
                            + std::to_string(wireVersion));
    if (depth > maximumDepth)
        throw ProtocolError("objects nested too deeply");
    walkFields(reader, type, 0, fieldCount(type), depth);
}

// Must consume exactly the bytes decodeFields would for the same range. A new kind of field needs
// a case in both, or the walk loses its place in the frame.
void Marshaller::walkFields(ByteReader& reader, std::uint8_t type, std::size_t first, std::size_t end,
                            int depth) const
{
    const std::vector<FieldLayout>& fields = table()[type].fields;
    for (std::size_t i = first; i < end && i < fields.size(); ++i) {
        const FieldLayout& fieldLayout = fields[i];
        if (!inVersion(fieldLayout, wireVersion))
            continue;
        switch (fieldLayout.kind) {
        case Kind::Int8:
        case Kind::Bool:
            reader.skip(1);
            break;
        case Kind::Int32:
            reader.skip(4);
            break;
        case Kind::Int64:
        case Kind::Magic:
            reader.skip(8);
            break;
        case Kind::String:
            if (reader.readBool())
                reader.skip(reader.readUint16());
            break;
        case Kind::Bytes:
            if (reader.readBool()) {
                const std::int32_t size = reader.readInt32();
                if (size < 0)
                    throw ProtocolError("negative byte array length " + std::to_string(size));
                reader.skip(static_cast<std::size_t>(size));
            }
            break;
        case Kind::Object:
            walkObject(reader, depth + 1);
            break;
        case Kind::Cached:
            if (cache) {
                const bool fresh = reader.readBool();
                const std::int16_t key = reader.readInt16();
                // When the flag is not set, the key is a reference to an earlier object and no
                // further bytes belong to the field.
                if (fresh) {
                    // Made, since later frames may refer to it: an id or a
                    // destination, a few bytes, bounded by what is left.
                    DecodeBudget budget(reader.remaining());
                    remember(key, decodeObject(reader, depth + 1, budget));
                }
            } else {
                walkObject(reader, depth + 1);
            }
            break;
        case Kind::ObjectArray:
            if (reader.readBool()) {
                const std::int16_t count = reader.readInt16();
                if (count < 0)
                    throw ProtocolError("negative object array length " + std::to_string(count));
                // Each element takes at least its not-null byte, so the walk moves forward with
                // every turn.
                for (int n = 0; n < count; ++n)
                    walkObject(reader, depth + 1);
            }
            break;
        case Kind::Throwable:
            walkThrowable(reader, depth + 1);
            break;
        }
    }
}

// A null object is one zero byte and ends here; otherwise the type is read and its fields walked
// at the depth the caller gives.
void Marshaller::walkObject(ByteReader& reader, int depth) const
{
    if (!reader.readBool())
        return;
    const std::uint8_t type = reader.readUint8();
    if (type == 0)
        throw ProtocolError("object marked present but of the null type");
    walkStructure(reader, type, depth);
}

// Steps over an exception and its chain of causes, in the same layout that decodeThrowable reads.
void Marshaller::walkThrowable(ByteReader& reader, int depth) const
{
    if (!reader.readBool())
        return;
    // Checked after the null test, so the null that closes a chain of causes is accepted even at
    // the first depth past the limit.
    if (depth > maximumDepth)
        throw ProtocolError("exception causes nested too deeply");
    for (int part = 0; part < 2; ++part) { // class name, message
        if (reader.readBool())
            reader.skip(reader.readUint16());
    }
    // Stack frames and the cause are on the wire only when stack traces are enabled for the link;
    // reading them otherwise would swallow the fields that follow.
    if (!stackTrace)
        return;
    const std::int16_t frames = reader.readInt16();
    if (frames < 0)
        throw ProtocolError("negative stack frame count " + std::to_string(frames));
    for (int n = 0; n < frames; ++n) {
        for (int part = 0; part < 3; ++part) {
            if (reader.readBool())
                reader.skip(reader.readUint16());
        }
        reader.readInt32();
    }
    walkThrowable(reader, depth + 1);
}

// Keeps the class name, the message and the causes of an exception, each cause charged and nested
// one level deeper. It returns null when the exception is null.
std::shared_ptr<Throwable> Marshaller::decodeThrowable(ByteReader& reader, int depth, DecodeBudget& budget) const
{
    if (!reader.readBool())
        return nullptr;
    if (depth > maximumDepth)
        throw ProtocolError("exception causes nested too deeply");
    budget.charge(sizeof(Throwable) + 32);
    auto throwable = std::make_shared<Throwable>();
    // Receives the not-null flags but is not looked at, so a null name or message comes out as an
    // empty string.
    bool present = false;
    throwable->className = readString(reader, present, budget);
    throwable->message = readString(reader, present, budget);
    if (stackTrace) {
        const std::int16_t frames = reader.readInt16();
        if (frames < 0)
            throw ProtocolError("negative stack frame count " + std::to_string(frames));
        // The frames still have to be read through, because the cause comes after them.
        for (int n = 0; n < frames; ++n) {
            // Read past, kept nowhere.
            for (int part = 0; part < 3; ++part) { // class, method, file
                if (reader.readBool())
                    reader.skip(reader.readUint16());
            }
            reader.readInt32(); // line
        }
        throwable->cause = decodeThrowable(reader, depth + 1, budget);
    }
    return throwable;
}

// Returns the frame with its four-byte size prefix, which decodeFrame does not expect in its
// input.
std::string Marshaller::encodeFrame(const DataStructure& command) const
{
    ByteWriter writer;
    writer.writeInt32(0);
    writer.writeUint8(command.type);
    encodeStructure(writer, command);
    // The size is known only now, so it replaces the zero written first, and it does not count
    // itself. A command with just the header has 1 + 4 + 1 = 6 bytes after the prefix, so 10 - 4 =
    // 6 is written.
    writer.patchInt32(0, static_cast<std::int32_t>(writer.size() - 4));
    return writer.take();
}

// Writes the fields in table order after the caller has written the type byte. It takes no depth
// and sets no limit on nesting.
void Marshaller::encodeStructure(ByteWriter& writer, const DataStructure& structure) const
{
    if (!isKnownType(structure.type, wireVersion))
        throw ProtocolError("cannot encode type " + std::to_string(structure.type) + " in OpenWire version "
                            + std::to_string(wireVersion));
    const TypeLayout& layout = table()[structure.type];
    // Fields are taken by index below, so the structure must have a slot for every field of the
    // type, including those this version leaves out.
    if (structure.fields.size() != layout.fields.size())
        throw ProtocolError("structure of type " + std::to_string(structure.type) + " has a wrong field count");
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const FieldLayout& fieldLayout = layout.fields[i];
        if (!inVersion(fieldLayout, wireVersion))
            continue;
        const Field& field = structure.fields[i];
        switch (fieldLayout.kind) {
        case Kind::Int8:
            writer.writeUint8(static_cast<std::uint8_t>(field.number));
            break;
        case Kind::Int32:
            writer.writeInt32(static_cast<std::int32_t>(field.number));
            break;
        case Kind::Int64:
            writer.writeInt64(field.number);
            break;
        case Kind::Bool:
            writer.writeBool(field.number != 0);
            break;
        case Kind::String:
            writeString(writer, field.present, field.data);
            break;
        case Kind::Bytes:
            writer.writeBool(field.present);
            if (field.present) {
                writer.writeInt32(static_cast<std::int32_t>(field.data.size()));
                writer.writeRaw(field.data);
            }
            break;
        case Kind::Object:
            // An object is sent only when it is marked present as well; one that is set without
            // the mark goes out as null.
            encodeObject(writer, field.present ? field.object.get() : nullptr);
            break;
        case Kind::Cached:
            if (cache) {
                // Always sent whole: the broker keeps it under the key, and
                // nothing of ours ever refers back to it.
                writer.writeBool(true);
                writer.writeUint16(0);
            }
            encodeObject(writer, field.present ? field.object.get() : nullptr);
            break;
        case Kind::ObjectArray:
            writer.writeBool(field.present);
            if (field.present) {
                writer.writeUint16(static_cast<std::uint16_t>(field.array.size()));
                for (const StructurePtr& element : field.array)
                    encodeObject(writer, element.get());
            }
            break;
        case Kind::Throwable:
            encodeThrowable(writer, field.present ? field.throwable.get() : nullptr);
            break;
        case Kind::Magic:
            // The field has no length on the wire, so any other size would shift everything after
            // it.
            if (field.data.size() != 8)
                throw ProtocolError("magic must be 8 bytes");
            writer.writeRaw(field.data);
            break;
        }
    }
}

// The counterpart of decodeObject: a null pointer becomes a single zero byte, anything else a one,
// the type and the fields.
void Marshaller::encodeObject(ByteWriter& writer, const DataStructure* structure) const
{
    writer.writeBool(structure != nullptr);
    if (!structure)
        return;
    writer.writeUint8(structure->type);
    encodeStructure(writer, *structure);
}

// Name and message are sent as present even when empty. With stack traces enabled the frame count
// is still written, as zero, since the receiver expects it before the cause; the chain then ends
// with a null cause.
void Marshaller::encodeThrowable(ByteWriter& writer, const Throwable* throwable) const
{
    writer.writeBool(throwable != nullptr);
    if (!throwable)
        return;
    writeString(writer, true, throwable->className);
    writeString(writer, true, throwable->message);
    if (stackTrace) {
        writer.writeUint16(0);
        encodeThrowable(writer, throwable->cause.get());
    }
}

} // namespace openwire
