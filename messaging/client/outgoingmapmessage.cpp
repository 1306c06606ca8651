/*
 * Fills and encodes the body of a map message. Each typed setter wraps its value in a
 * PrimitiveValue that carries its wire type and hands it to set(), which checks the name before
 * the body is changed. For a send, encode() joins the body with the given headers and the
 * properties kept by the base class.
 */
#include "outgoingmapmessage.h"

#include "wiremapmessage.h"

namespace openwire {

cms::Message* OutgoingMapMessage::clone() const
{
    // The caller owns the copy. It takes the stamp of the last send along, so it reports the same
    // message id until it is stamped itself.
    auto* copy = new OutgoingMapMessage;
    copyHeadersTo(*copy);
    copy->body = body;
    return copy;
}

StructurePtr OutgoingMapMessage::encode(MessageEncoder::Headers headers) const
{
    return MessageEncoder::mapMessage(withProperties(headers), body);
}

cms::MapMessage::ValueType OutgoingMapMessage::getValueType(const std::string& name) const
{
    // The lambda's explicit return type keeps the reference; without it the whole value would be
    // copied just to read its type.
    return WireMapMessage::valueTypeOf(read([&]() -> const PrimitiveValue& { return item(name); }).type());
}

const PrimitiveValue& OutgoingMapMessage::item(const std::string& name) const
{
    return body.get(name, "Map message has no item");
}

void OutgoingMapMessage::set(const std::string& name, const PrimitiveValue& value)
{
    checkName(name, "A map message's item");
    body.set(name, value);
}

void OutgoingMapMessage::setBoolean(const std::string& name, bool value)
{
    set(name, PrimitiveValue::boolean(value));
}

// Stored as a signed byte: 200 becomes -56, and getByte casts it back to 200.
void OutgoingMapMessage::setByte(const std::string& name, unsigned char value)
{
    set(name, PrimitiveValue::integer(PrimitiveValue::Type::Byte, static_cast<std::int8_t>(value)));
}

// The string serves as a byte container: built from a range, it keeps zero bytes instead of ending
// at the first.
void OutgoingMapMessage::setBytes(const std::string& name, const std::vector<unsigned char>& value)
{
    set(name, PrimitiveValue::byteArray(std::string(value.begin(), value.end())));
}

void OutgoingMapMessage::setChar(const std::string& name, char16_t value)
{
    set(name, PrimitiveValue::integer(PrimitiveValue::Type::Char, value));
}

void OutgoingMapMessage::setShort(const std::string& name, short value)
{
    set(name, PrimitiveValue::integer(PrimitiveValue::Type::Short, value));
}

void OutgoingMapMessage::setInt(const std::string& name, int value)
{
    set(name, PrimitiveValue::integer(PrimitiveValue::Type::Int, value));
}

void OutgoingMapMessage::setLong(const std::string& name, long long value)
{
    set(name, PrimitiveValue::integer(PrimitiveValue::Type::Long, value));
}

void OutgoingMapMessage::setFloat(const std::string& name, float value)
{
    set(name, PrimitiveValue::floating(PrimitiveValue::Type::Float, value));
}

void OutgoingMapMessage::setDouble(const std::string& name, double value)
{
    set(name, PrimitiveValue::floating(PrimitiveValue::Type::Double, value));
}

void OutgoingMapMessage::setString(const std::string& name, const std::string& value)
{
    set(name, PrimitiveValue::string(value));
}

} // namespace openwire
