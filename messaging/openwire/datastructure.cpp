/*
 * Creates and fills the generic structures, keeping each field's present flag in step with its
 * value.
 */
#include "datastructure.h"

#include "marshaller.h"
#include "modifiedutf8.h"

namespace openwire {

std::string Throwable::describe() const
{
    std::string text = ModifiedUtf8::toUtf8(className);
    if (!message.empty())
        text += ": " + ModifiedUtf8::toUtf8(message);
    return text;
}

StructurePtr DataStructure::create(std::uint8_t type)
{
    auto structure = std::make_shared<DataStructure>();
    structure->type = type;
    // Sized from the marshalling table, so every slot of the type exists before a setter uses it;
    // at() throws for an index beyond.
    structure->fields.resize(Marshaller::fieldCount(type));
    return structure;
}

void DataStructure::setString(std::size_t index, const std::string& raw)
{
    Field& field = at(index);
    // An empty string still counts as present, which differs from null.
    field.present = true;
    field.data = raw;
}

void DataStructure::setObject(std::size_t index, StructurePtr value)
{
    Field& field = at(index);
    // Must come before the move, which leaves value empty. A null pointer marks the field as
    // absent.
    field.present = static_cast<bool>(value);
    field.object = std::move(value);
}

} // namespace openwire
