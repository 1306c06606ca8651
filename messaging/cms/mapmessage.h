#ifndef PHAROLUX_CMS_MAPMESSAGE_H
#define PHAROLUX_CMS_MAPMESSAGE_H

#include "message.h"

#include <string>
#include <vector>

namespace cms {

// A message whose body is a set of named, typed items. Getters convert
// between types the way JMS does (any scalar reads as a string, a string
// reads as a number when it holds one, smaller integers widen); an item that
// is missing or cannot be converted raises CMSException. Texts come out as
// valid UTF-8.
class MapMessage : public Message
{
public:
    enum ValueType {
        NULL_TYPE, BOOLEAN_TYPE, BYTE_TYPE, CHAR_TYPE, SHORT_TYPE, INTEGER_TYPE, LONG_TYPE,
        DOUBLE_TYPE, FLOAT_TYPE, STRING_TYPE, BYTE_ARRAY_TYPE, MAP_TYPE, LIST_TYPE
    };

    virtual std::vector<std::string> getMapNames() const = 0;
    virtual bool itemExists(const std::string& name) const = 0;
    virtual bool isEmpty() const = 0;
    virtual ValueType getValueType(const std::string& name) const = 0;

    virtual bool getBoolean(const std::string& name) const = 0;
    virtual unsigned char getByte(const std::string& name) const = 0;
    virtual std::vector<unsigned char> getBytes(const std::string& name) const = 0;
    // A UTF-16 code unit, as Java holds it.
    virtual char16_t getChar(const std::string& name) const = 0;
    virtual short getShort(const std::string& name) const = 0;
    virtual int getInt(const std::string& name) const = 0;
    virtual long long getLong(const std::string& name) const = 0;
    virtual float getFloat(const std::string& name) const = 0;
    virtual double getDouble(const std::string& name) const = 0;
    virtual std::string getString(const std::string& name) const = 0;
};

} // namespace cms

#endif
