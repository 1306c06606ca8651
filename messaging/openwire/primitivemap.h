#ifndef PHAROLUX_OPENWIRE_PRIMITIVEMAP_H
#define PHAROLUX_OPENWIRE_PRIMITIVEMAP_H

#include "primitivevalue.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace openwire {

class DecodeBudget;

// A marshalled primitive map: a map message's body, a message's properties or
// the options of a WireFormatInfo. Keys are held as UTF-8.
class PrimitiveMap
{
public:
    // Reads one map at the reader's position (a count of -1 is an empty map),
    // charging what it builds to the budget.
    static PrimitiveMap decode(ByteReader& reader, DecodeBudget& budget, int depth = 0);
    // A whole buffer, which must hold exactly one map, within a budget of
    // its own for the buffer's size; what it took is added to memory.
    static PrimitiveMap decode(const std::string& bytes, std::size_t* memory = nullptr)
    {
        return decode(bytes.data(), bytes.size(), memory);
    }
    static PrimitiveMap decode(const char* data, std::size_t size, std::size_t* memory = nullptr);

    void encode(ByteWriter& writer) const;
    std::string encode() const;

    const PrimitiveValue* find(const std::string& key) const;
    // The value, or ConversionError "<missing> '<key>'".
    const PrimitiveValue& get(const std::string& key, const char* missing) const;
    void set(const std::string& key, const PrimitiveValue& value);
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    std::vector<std::string> keys() const;

private:
    using Entry = std::pair<std::string, PrimitiveValue>;

    // Puts the entries in key order, the last of equal keys kept, as the wire
    // means it when a key comes twice.
    void order();

    // In key order, each key once: one block for a message's few items
    // instead of a tree node each.
    std::vector<Entry> entries;
};

} // namespace openwire

#endif
