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
// valid UTF-8. The setters put an item of that type under the name,
// replacing one there was, on a message made by a session; on a received one
// they raise CMSException (read-only, as in CMS). An empty name raises too.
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

    virtual void setBoolean(const std::string& name, bool value) = 0;
    virtual void setByte(const std::string& name, unsigned char value) = 0;
    virtual void setBytes(const std::string& name, const std::vector<unsigned char>& value) = 0;
    virtual void setChar(const std::string& name, char16_t value) = 0;
    virtual void setShort(const std::string& name, short value) = 0;
    virtual void setInt(const std::string& name, int value) = 0;
    virtual void setLong(const std::string& name, long long value) = 0;
    virtual void setFloat(const std::string& name, float value) = 0;
    virtual void setDouble(const std::string& name, double value) = 0;
    // value in UTF-8.
    virtual void setString(const std::string& name, const std::string& value) = 0;
};

} // namespace cms

#endif
