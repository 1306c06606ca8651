#include "primitivemap.h"

#include "bytereader.h"
#include "bytewriter.h"
#include "conversionerror.h"
#include "decodebudget.h"
#include "modifiedutf8.h"
#include "protocolerror.h"

#include <limits>

namespace openwire {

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
    for (std::int32_t n = 0; n < count; ++n) {
        const std::uint16_t keySize = reader.readUint16();
        const unsigned char* key = reader.skip(keySize);
        // The tree node with its key and value, before it is made.
        budget.charge(sizeof(std::string) + sizeof(PrimitiveValue) + 48);
        budget.chargeText(ModifiedUtf8::utf8SizeBound(keySize));
        std::string name = ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(key), keySize);
        map.entries[std::move(name)] = PrimitiveValue::decode(reader, budget, depth);
    }
    return map;
}

PrimitiveMap PrimitiveMap::decode(const char* data, std::size_t size, std::size_t* memory)
{
    ByteReader reader(data, size);
    DecodeBudget budget(size);
    PrimitiveMap map = decode(reader, budget, 0);
    if (!reader.atEnd())
        throw ProtocolError("map body has " + std::to_string(reader.remaining()) + " bytes left over");
    if (memory)
        *memory += budget.used();
    return map;
}

void PrimitiveMap::encode(ByteWriter& writer) const
{
    writer.writeInt32(static_cast<std::int32_t>(entries.size()));
    for (const auto& entry : entries) {
        const std::string key = ModifiedUtf8::fromUtf8(entry.first);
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

const PrimitiveValue* PrimitiveMap::find(const std::string& key) const
{
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

const PrimitiveValue& PrimitiveMap::get(const std::string& key, const char* missing) const
{
    const PrimitiveValue* value = find(key);
    if (!value)
        throw ConversionError(std::string(missing) + " '" + key + "'");
    return *value;
}

std::vector<std::string> PrimitiveMap::keys() const
{
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(entry.first);
    return names;
}

} // namespace openwire
