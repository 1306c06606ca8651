/*
 * Reads, holds and writes a map of named typed values as a vector sorted by key with each key
 * once. Decoding appends the entries in wire order and then calls order, which sorts them and
 * drops duplicates; set keeps that order when it inserts. The lookups are binary searches and
 * depend on it. Values decode and encode themselves and call back into this class for nested maps,
 * with the budget and depth handed down.
 */
#include "primitivemap.h"

#include "bytereader.h"
#include "bytewriter.h"
#include "conversionerror.h"
#include "decodebudget.h"
#include "modifiedutf8.h"
#include "protocolerror.h"

#include <algorithm>
#include <limits>

namespace openwire {

// The depth goes to the values unchanged; it is the value decoder that adds one when it enters a
// nested map or list, and that enforces the limit.
PrimitiveMap PrimitiveMap::decode(ByteReader& reader, DecodeBudget& budget, int depth)
{
    PrimitiveMap map;
    const std::int32_t count = reader.readInt32();
    if (count == -1)
        return map;
    if (count < 0)
        throw ProtocolError("negative map size " + std::to_string(count));
    // Each entry takes at least a key length and a type code.
    reader.require(static_cast<std::size_t>(count) * 3);
    // Every entry with its key and value, before the room for them is made.
    budget.charge(static_cast<std::size_t>(count) * (sizeof(std::string) + sizeof(PrimitiveValue) + 48));
    map.entries.reserve(static_cast<std::size_t>(count));
    for (std::int32_t n = 0; n < count; ++n) {
        const std::uint16_t keySize = reader.readUint16();
        const unsigned char* key = reader.skip(keySize);
        // The charge is for the largest text the key could become, three bytes for each one on the
        // wire, and comes before the conversion allocates it.
        budget.chargeText(ModifiedUtf8::utf8SizeBound(keySize));
        std::string name = ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(key), keySize);
        PrimitiveValue value = PrimitiveValue::decode(reader, budget, depth);
        map.entries.emplace_back(std::move(name), std::move(value));
    }
    map.order();
    return map;
}

void PrimitiveMap::order()
{
    // Entries are compared by key alone, byte by byte; the searches in set and find use the same
    // ordering and must change together with this one.
    const auto before = [](const Entry& left, const Entry& right) { return left.first < right.first; };
    // Equal neighbours count as out of order too, so the early return below means both sorted and
    // free of duplicates.
    const auto notBefore = [&before](const Entry& left, const Entry& right) { return !before(left, right); };
    if (std::adjacent_find(entries.begin(), entries.end(), notBefore) == entries.end())
        return;
    // Stable, so that of equal keys the last one read stays last.
    if (entries.size() <= 16) {
        // A message's few items: sorted in place, with nothing allocated.
        for (std::size_t n = 1; n < entries.size(); ++n)
            for (std::size_t m = n; m > 0 && before(entries[m], entries[m - 1]); --m)
                std::swap(entries[m], entries[m - 1]);
    } else {
        std::stable_sort(entries.begin(), entries.end(), before);
    }
    const auto same = [](const Entry& left, const Entry& right) { return left.first == right.first; };
    if (std::adjacent_find(entries.begin(), entries.end(), same) == entries.end())
        return;
    // Compacts in place: kept is the length of the finished front part. For keys a, a, b the
    // second a overwrites the first, then b moves to index 1 and kept ends at 2, so the last slot
    // is erased. The test against n avoids moving an entry onto itself.
    std::size_t kept = 0;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        if (kept > 0 && entries[kept - 1].first == entries[n].first)
            entries[kept - 1] = std::move(entries[n]);
        else if (kept++ != n)
            entries[kept - 1] = std::move(entries[n]);
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

// The search gives either the entry to overwrite or the place where a new one keeps the order.
// Inserting may move the entries, so pointers obtained from find must not be used afterwards.
void PrimitiveMap::set(const std::string& key, const PrimitiveValue& value)
{
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, const std::string& name) { return entry.first < name; });
    if (it != entries.end() && it->first == key)
        it->second = value;
    else
        entries.emplace(it, key, value);
}

PrimitiveMap PrimitiveMap::decode(const char* data, std::size_t size, std::size_t* memory)
{
    ByteReader reader(data, size);
    // The whole buffer, nested values included, shares this one budget.
    DecodeBudget budget(size);
    PrimitiveMap map = decode(reader, budget, 0);
    if (!reader.atEnd())
        throw ProtocolError("map body has " + std::to_string(reader.remaining()) + " bytes left over");
    // The amount is added, not assigned, so one counter can run over several maps; it stays
    // untouched when decoding throws.
    if (memory)
        *memory += budget.used();
    return map;
}

void PrimitiveMap::encode(ByteWriter& writer) const
{
    writer.writeInt32(static_cast<std::int32_t>(entries.size()));
    for (const auto& entry : entries) {
        const std::string key = ModifiedUtf8::fromUtf8(entry.first);
        // The limit applies to the encoded bytes, because the length field has 16 bits: a key of
        // 40000 zero bytes encodes to 80000 and is refused. The count and any earlier entries are
        // already in the writer by then.
        if (key.size() > std::numeric_limits<std::uint16_t>::max())
            throw ProtocolError("map key too long");
        writer.writeUint16(static_cast<std::uint16_t>(key.size()));
        writer.writeRaw(key);
        entry.second.encode(writer);
    }
}

std::string PrimitiveMap::encode() const
{
    ByteWriter writer;
    encode(writer);
    return writer.take();
}

// Returns null for an unknown key. The pointer leads into the vector, so it lasts only until the
// map is changed or destroyed.
const PrimitiveValue* PrimitiveMap::find(const std::string& key) const
{
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, const std::string& name) { return entry.first < name; });
    // The search stops at the first key not less than the wanted one, which may be a different
    // key, hence the second comparison.
    return it == entries.end() || it->first != key ? nullptr : &it->second;
}

const PrimitiveValue& PrimitiveMap::get(const std::string& key, const char* missing) const
{
    const PrimitiveValue* value = find(key);
    if (!value)
        throw ConversionError(std::string(missing) + " '" + key + "'");
    return *value;
}

// The names are copies, in key order and not in the order they had on the wire.
std::vector<std::string> PrimitiveMap::keys() const
{
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(entry.first);
    return names;
}

} // namespace openwire
