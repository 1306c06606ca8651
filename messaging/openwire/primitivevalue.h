#ifndef PHAROLUX_OPENWIRE_PRIMITIVEVALUE_H
#define PHAROLUX_OPENWIRE_PRIMITIVEVALUE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

class ByteReader;
class ByteWriter;
class DecodeBudget;
class PrimitiveMap;

// One typed value of a marshalled primitive map or list (map message items,
// message properties, wire format options). Texts are held as UTF-8.
class PrimitiveValue
{
public:
    // The wire's type codes; the long string form (13) is read as String.
    enum class Type : std::uint8_t {
        Null = 0, Boolean = 1, Byte = 2, Char = 3, Short = 4, Int = 5, Long = 6, Double = 7, Float = 8,
        String = 9, ByteArray = 10, Map = 11, List = 12
    };

    PrimitiveValue() = default;
    static PrimitiveValue boolean(bool value);
    static PrimitiveValue integer(Type type, std::int64_t value);
    // Type Float or Double.
    static PrimitiveValue floating(Type type, double value);
    static PrimitiveValue string(const std::string& utf8);
    static PrimitiveValue byteArray(const std::string& raw);

    Type type() const { return valueType; }
    static const char* typeName(Type type);

    // Charges what it builds to the budget, before building it.
    static PrimitiveValue decode(ByteReader& reader, DecodeBudget& budget, int depth);
    void encode(ByteWriter& writer) const;

    // Conversions as JMS defines them for map items and properties; a
    // conversion that is not allowed, or a text that is no number, raises
    // ConversionError naming the item.
    bool toBoolean(const std::string& name) const;
    std::int8_t toByte(const std::string& name) const;
    std::int16_t toShort(const std::string& name) const;
    char16_t toChar(const std::string& name) const;
    std::int32_t toInt(const std::string& name) const;
    std::int64_t toLong(const std::string& name) const;
    float toFloat(const std::string& name) const;
    double toDouble(const std::string& name) const;
    std::string toString(const std::string& name) const;
    std::vector<unsigned char> toBytes(const std::string& name) const;

    const PrimitiveMap* map() const { return nestedMap.get(); }
    const std::vector<PrimitiveValue>* list() const { return nestedList.get(); }

private:
    [[noreturn]] void refuse(const std::string& name, const char* target) const;
    std::int64_t parseInteger(const std::string& name, const char* target, std::int64_t low, std::int64_t high) const;
    double parseFloating(const std::string& name, const char* target) const;

    Type valueType = Type::Null;
    std::int64_t integral = 0;  // Boolean, Byte, Char, Short, Int, Long
    double real = 0;            // Float, Double
    std::string text;           // String (UTF-8), ByteArray (raw)
    std::shared_ptr<PrimitiveMap> nestedMap;
    std::shared_ptr<std::vector<PrimitiveValue>> nestedList;
};

} // namespace openwire

#endif
