#include "wiremapmessage.h"

namespace openwire {

WireMapMessage::WireMapMessage(std::shared_ptr<const MessageHeaders> headers, std::shared_ptr<const PrimitiveMap> body)
    : MessageBase(std::move(headers))
    , body(std::move(body))
{
}

cms::MapMessage::ValueType WireMapMessage::getValueType(const std::string& name) const
{
    return valueTypeOf(read([&]() -> const PrimitiveValue& { return item(name); }).type());
}

cms::MapMessage::ValueType WireMapMessage::valueTypeOf(PrimitiveValue::Type type)
{
    switch (type) {
    case PrimitiveValue::Type::Null: return NULL_TYPE;
    case PrimitiveValue::Type::Boolean: return BOOLEAN_TYPE;
    case PrimitiveValue::Type::Byte: return BYTE_TYPE;
    case PrimitiveValue::Type::Char: return CHAR_TYPE;
    case PrimitiveValue::Type::Short: return SHORT_TYPE;
    case PrimitiveValue::Type::Int: return INTEGER_TYPE;
    case PrimitiveValue::Type::Long: return LONG_TYPE;
    case PrimitiveValue::Type::Double: return DOUBLE_TYPE;
    case PrimitiveValue::Type::Float: return FLOAT_TYPE;
    case PrimitiveValue::Type::String: return STRING_TYPE;
    case PrimitiveValue::Type::ByteArray: return BYTE_ARRAY_TYPE;
    case PrimitiveValue::Type::Map: return MAP_TYPE;
    case PrimitiveValue::Type::List: return LIST_TYPE;
    }
    return NULL_TYPE;
}

const PrimitiveValue& WireMapMessage::item(const std::string& name) const
{
    return body->get(name, "Map message has no item");
}

} // namespace openwire
