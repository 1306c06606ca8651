/*
 * Reads typed map and list values from the wire, writes them back and converts them to the C++
 * type a caller asks for. The type tag decides which field of a value counts: integral, real, text
 * or one of the nested containers. decode and encode choose by that tag and recurse, through lists
 * directly and through maps by way of PrimitiveMap. The conversions test the tag too, and end in
 * refuse, which throws, for a type they do not take.
 */
#include "primitivevalue.h"

#include "bytereader.h"
#include "bytewriter.h"
#include "conversionerror.h"
#include "decodebudget.h"
#include "modifiedutf8.h"
#include "primitivemap.h"
#include "protocolerror.h"
#include "textutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace openwire {

namespace {

// A value at depth 32 still decodes, one at depth 33 raises ProtocolError. This bounds the
// recursion, and with it the stack, that nested input can use.
const int maximumDepth = 32;

// The order matters: first the bytes must be there, then the budget is charged the worst case, and
// only then is a string made. 10 bytes of plain ASCII are charged as 30, though they decode to 10.
std::string readText(ByteReader& reader, std::size_t size, DecodeBudget& budget)
{
    reader.require(size);
    budget.chargeText(ModifiedUtf8::utf8SizeBound(size));
    const unsigned char* p = reader.skip(size);
    return ModifiedUtf8::toUtf8(reinterpret_cast<const char*>(p), size);
}

// single says that the value was a float, which needs fewer digits: 0.1f, held as a double, stops
// at "0.1" when compared as a float, but would need "0.10000000149011612" as a double. NaN is
// handled first because it equals nothing, so no comparison below could succeed.
std::string formatReal(double value, bool single)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Whole numbers below ten million keep one decimal, so 5 gives "5.0"; 10000000 goes to the
    // loop and gives "1e+07".
    if (value == std::floor(value) && std::fabs(value) < 1e7) {
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
    } else {
        // The shortest text that reads back to the same value.
        for (int precision = 1; precision <= 17; ++precision) {
            // 17 significant digits identify every double, so the last pass matches at the latest.
            std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
            if (single ? std::strtof(buffer, nullptr) == static_cast<float>(value)
                       : std::strtod(buffer, nullptr) == value)
                break;
        }
    }
    return buffer;
}

} // namespace

PrimitiveValue PrimitiveValue::boolean(bool value)
{
    PrimitiveValue v;
    v.valueType = Type::Boolean;
    v.integral = value ? 1 : 0;
    return v;
}

// The type must be Byte, Char, Short, Int or Long. Map or List would leave null the nested pointer
// that encode follows. The value is stored as given, and encode writes only as many low bits as
// the type has, so the caller keeps it in range.
PrimitiveValue PrimitiveValue::integer(Type type, std::int64_t value)
{
    PrimitiveValue v;
    v.valueType = type;
    v.integral = value;
    return v;
}

PrimitiveValue PrimitiveValue::floating(Type type, double value)
{
    PrimitiveValue v;
    v.valueType = type;
    // Rounds a Float at once, so that the value held here equals the one a receiver decodes: 0.1
    // becomes 0.10000000149011612.
    v.real = type == Type::Float ? static_cast<double>(static_cast<float>(value)) : value;
    return v;
}

PrimitiveValue PrimitiveValue::string(const std::string& utf8)
{
    PrimitiveValue v;
    v.valueType = Type::String;
    v.text = utf8;
    return v;
}

PrimitiveValue PrimitiveValue::byteArray(const std::string& raw)
{
    PrimitiveValue v;
    v.valueType = Type::ByteArray;
    v.text = raw;
    return v;
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a name.
const char* PrimitiveValue::typeName(Type type)
{
    switch (type) {
    case Type::Null: return "null";
    case Type::Boolean: return "boolean";
    case Type::Byte: return "byte";
    case Type::Char: return "char";
    case Type::Short: return "short";
    case Type::Int: return "int";
    case Type::Long: return "long";
    case Type::Double: return "double";
    case Type::Float: return "float";
    case Type::String: return "string";
    case Type::ByteArray: return "byte array";
    case Type::Map: return "map";
    case Type::List: return "list";
    }
    return "unknown";
}

PrimitiveValue PrimitiveValue::decode(ByteReader& reader, DecodeBudget& budget, int depth)
{
    if (depth > maximumDepth)
        throw ProtocolError("map values nested too deeply");
    PrimitiveValue v;
    const std::uint8_t code = reader.readUint8();
    switch (code) {
    case 0:
        v.valueType = Type::Null;
        break;
    case 1:
        v.valueType = Type::Boolean;
        v.integral = reader.readBool() ? 1 : 0;
        break;
    case 2:
        v.valueType = Type::Byte;
        v.integral = reader.readInt8();
        break;
    case 3:
        v.valueType = Type::Char;
        // Read unsigned, unlike Short: the bytes FF FF are 65535 as a Char and -1 as a Short.
        v.integral = reader.readUint16();
        break;
    case 4:
        v.valueType = Type::Short;
        v.integral = reader.readInt16();
        break;
    case 5:
        v.valueType = Type::Int;
        v.integral = reader.readInt32();
        break;
    case 6:
        v.valueType = Type::Long;
        v.integral = reader.readInt64();
        break;
    case 7:
        v.valueType = Type::Double;
        v.real = reader.readDouble();
        break;
    case 8:
        v.valueType = Type::Float;
        v.real = reader.readFloat();
        break;
    case 9:
        v.valueType = Type::String;
        v.text = readText(reader, reader.readUint16(), budget);
        break;
    case 10: {
        v.valueType = Type::ByteArray;
        const std::int32_t size = reader.readInt32();
        if (size < 0)
            throw ProtocolError("negative byte array length in a map value");
        // Comes before the charge and the copy, so a huge length in a short buffer fails without
        // allocating for it.
        reader.require(static_cast<std::size_t>(size));
        budget.chargeText(static_cast<std::size_t>(size));
        v.text = reader.readBytes(static_cast<std::size_t>(size));
        break;
    }
    case 11:
        v.valueType = Type::Map;
        budget.charge(sizeof(PrimitiveMap) + 32);
        // The map's entries are charged by its own decode; the line above covers only the holder.
        v.nestedMap = std::make_shared<PrimitiveMap>(PrimitiveMap::decode(reader, budget, depth + 1));
        break;
    case 12: {
        v.valueType = Type::List;
        const std::int32_t count = reader.readInt32();
        if (count < 0)
            throw ProtocolError("negative list length in a map value");
        reader.require(static_cast<std::size_t>(count)); // at least a type code each
        // Charges all elements up front, since the reserve below allocates them in one block. What
        // an element holds beyond that, such as its text, is charged as it is decoded.
        budget.charge(sizeof(std::vector<PrimitiveValue>) + 32 + static_cast<std::size_t>(count) * sizeof(PrimitiveValue));
        v.nestedList = std::make_shared<std::vector<PrimitiveValue>>();
        v.nestedList->reserve(static_cast<std::size_t>(count));
        for (std::int32_t n = 0; n < count; ++n)
            v.nestedList->push_back(decode(reader, budget, depth + 1));
        break;
    }
    case 13: {
        const std::int32_t size = reader.readInt32();
        if (size < -1)
            throw ProtocolError("negative string length in a map value");
        // A length of -1 is a null string. It becomes a plain Null, so encoding it again writes
        // type code 0, not 13.
        if (size == -1) {
            v.valueType = Type::Null;
        } else {
            v.valueType = Type::String;
            v.text = readText(reader, static_cast<std::size_t>(size), budget);
        }
        break;
    }
    default:
        throw ProtocolError("unknown map value type " + std::to_string(code));
    }
    return v;
}

void PrimitiveValue::encode(ByteWriter& writer) const
{
    if (valueType == Type::String) {
        // The short form where the length fits, the long one (13) otherwise.
        const std::string raw = ModifiedUtf8::fromUtf8(text);
        // The converted size decides, not that of the UTF-8 text: 40000 zero characters take 80000
        // bytes on the wire and need the long form.
        if (raw.size() <= std::numeric_limits<std::uint16_t>::max()) {
            writer.writeUint8(static_cast<std::uint8_t>(Type::String));
            writer.writeUint16(static_cast<std::uint16_t>(raw.size()));
        } else {
            writer.writeUint8(13);
            writer.writeInt32(static_cast<std::int32_t>(raw.size()));
        }
        writer.writeRaw(raw);
        return;
    }
    // The other type codes are the wire's.
    writer.writeUint8(static_cast<std::uint8_t>(valueType));
    switch (valueType) {
    case Type::Null:
    case Type::String: // written above
        break;
    case Type::Boolean:
        writer.writeBool(integral != 0);
        break;
    case Type::Byte:
        writer.writeUint8(static_cast<std::uint8_t>(integral));
        break;
    case Type::Char:
    case Type::Short:
        // One 16-bit write serves both types, as the cast keeps the bit pattern: a Short of -1
        // goes out as FF FF and is read back signed as -1.
        writer.writeUint16(static_cast<std::uint16_t>(integral));
        break;
    case Type::Int:
        writer.writeInt32(static_cast<std::int32_t>(integral));
        break;
    case Type::Long:
        writer.writeInt64(integral);
        break;
    case Type::Double: {
        std::int64_t bits;
        // Copies the bit pattern; a cast would convert the number instead, turning 1.5 into 1.
        std::memcpy(&bits, &real, sizeof bits);
        writer.writeInt64(bits);
        break;
    }
    case Type::Float: {
        // Narrowing loses nothing here, because floating and decode store only values that a float
        // can hold.
        const float single = static_cast<float>(real);
        std::int32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        writer.writeInt32(bits);
        break;
    }
    case Type::ByteArray:
        writer.writeInt32(static_cast<std::int32_t>(text.size()));
        writer.writeRaw(text);
        break;
    case Type::Map:
        nestedMap->encode(writer);
        break;
    case Type::List:
        writer.writeInt32(static_cast<std::int32_t>(nestedList->size()));
        for (const PrimitiveValue& element : *nestedList)
            element.encode(writer);
        break;
    }
}

// Never returns, which is why the conversions can end with a call to it and no return statement.
void PrimitiveValue::refuse(const std::string& name, const char* target) const
{
    throw ConversionError("Item '" + name + "' of type " + typeName(valueType) + " cannot be read as " + target);
}

// The limits are checked before the caller narrows the result: "200" read as a byte exceeds 127
// and raises ConversionError instead of wrapping to -56.
std::int64_t PrimitiveValue::parseInteger(const std::string& name, const char* target, std::int64_t low,
                                          std::int64_t high) const
{
    std::int64_t value = 0;
    if (!TextUtil::parseInteger(text, low, high, value))
        throw ConversionError("Item '" + name + "' holds the text \"" + text + "\", which is no " + target);
    return value;
}

double PrimitiveValue::parseFloating(const std::string& name, const char* target) const
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The empty text needs its own test, since strtod then stops at the terminating zero, just as
    // it does after a complete number. "1.5x" fails because the x is left over.
    if (text.empty() || *end != '\0')
        throw ConversionError("Item '" + name + "' holds the text \"" + text + "\", which is no " + target);
    return value;
}

bool PrimitiveValue::toBoolean(const std::string& name) const
{
    if (valueType == Type::Boolean)
        return integral != 0;
    // Any text but "true", in whatever case, is false and no error: "TRUE" is true, "yes" and "1"
    // are false.
    if (valueType == Type::String)
        return TextUtil::lowerAscii(text) == "true";
    refuse(name, "boolean");
}

std::int8_t PrimitiveValue::toByte(const std::string& name) const
{
    if (valueType == Type::Byte)
        return static_cast<std::int8_t>(integral);
    if (valueType == Type::String)
        return static_cast<std::int8_t>(parseInteger(name, "byte", -128, 127));
    refuse(name, "byte");
}

std::int16_t PrimitiveValue::toShort(const std::string& name) const
{
    // Only types that always fit are taken. The type decides, not the value, so an Int holding 5
    // is refused here.
    if (valueType == Type::Byte || valueType == Type::Short)
        return static_cast<std::int16_t>(integral);
    if (valueType == Type::String)
        return static_cast<std::int16_t>(parseInteger(name, "short", -32768, 32767));
    refuse(name, "short");
}

char16_t PrimitiveValue::toChar(const std::string& name) const
{
    if (valueType == Type::Char)
        return static_cast<char16_t>(integral);
    refuse(name, "char");
}

std::int32_t PrimitiveValue::toInt(const std::string& name) const
{
    if (valueType == Type::Byte || valueType == Type::Short || valueType == Type::Int)
        return static_cast<std::int32_t>(integral);
    if (valueType == Type::String)
        return static_cast<std::int32_t>(parseInteger(name, "int", std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
    refuse(name, "int");
}

std::int64_t PrimitiveValue::toLong(const std::string& name) const
{
    // Char is left out although it is kept in integral too: a character does not count as a
    // number.
    if (valueType == Type::Byte || valueType == Type::Short || valueType == Type::Int || valueType == Type::Long)
        return integral;
    if (valueType == Type::String)
        return parseInteger(name, "long", std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max());
    refuse(name, "long");
}

float PrimitiveValue::toFloat(const std::string& name) const
{
    if (valueType == Type::Float)
        return static_cast<float>(real);
    if (valueType == Type::String)
        return static_cast<float>(parseFloating(name, "float"));
    refuse(name, "float");
}

double PrimitiveValue::toDouble(const std::string& name) const
{
    if (valueType == Type::Float || valueType == Type::Double)
        return real;
    if (valueType == Type::String)
        return parseFloating(name, "double");
    refuse(name, "double");
}

std::string PrimitiveValue::toString(const std::string& name) const
{
    switch (valueType) {
    case Type::Null:
        // A Null reads as empty text, so a caller who must tell it from an empty String checks
        // type() first.
        return std::string();
    case Type::Boolean:
        return integral ? "true" : "false";
    case Type::Byte:
    case Type::Short:
    case Type::Int:
    case Type::Long:
        return std::to_string(integral);
    case Type::Char:
        return ModifiedUtf8::fromCodeUnit(static_cast<char16_t>(integral));
    case Type::Float:
        // The flag keeps a Float of 0.1 from printing the digits that widening to double added.
        return formatReal(real, true);
    case Type::Double:
        return formatReal(real, false);
    case Type::String:
        return text;
    default:
        refuse(name, "string");
    }
}

std::vector<unsigned char> PrimitiveValue::toBytes(const std::string& name) const
{
    // A String is refused although it shares the text field, because its bytes are UTF-8 text and
    // not raw data.
    if (valueType == Type::ByteArray)
        return std::vector<unsigned char>(text.begin(), text.end());
    refuse(name, "byte array");
}

} // namespace openwire
