#ifndef PHAROLUX_OPENWIRE_WIREMAPMESSAGE_H
#define PHAROLUX_OPENWIRE_WIREMAPMESSAGE_H

#include "mapmessage.h"
#include "messagebase.h"

namespace openwire {

class WireMapMessage : public MessageBase<cms::MapMessage>
{
public:
    WireMapMessage(std::shared_ptr<const MessageHeaders> headers, std::shared_ptr<const PrimitiveMap> body);

    // Cheap even for a large map: the clone shares headers and body, which is sound because both
    // are const.
    cms::Message* clone() const override { return new WireMapMessage(headers, body); }

    std::vector<std::string> getMapNames() const override { return body->keys(); }
    // Asks find() rather than item(), so a missing name gives false and does not go through the
    // error path of the getters.
    bool itemExists(const std::string& name) const override { return body->find(name) != nullptr; }
    bool isEmpty() const override { return body->empty(); }
    ValueType getValueType(const std::string& name) const override;

    bool getBoolean(const std::string& name) const override { return read([&] { return item(name).toBoolean(name); }); }
    unsigned char getByte(const std::string& name) const override
    {
        // The cast keeps the bits and drops the sign: a stored -1 is returned as 255.
        return static_cast<unsigned char>(read([&] { return item(name).toByte(name); }));
    }
    std::vector<unsigned char> getBytes(const std::string& name) const override
    {
        return read([&] { return item(name).toBytes(name); });
    }
    char16_t getChar(const std::string& name) const override { return read([&] { return item(name).toChar(name); }); }
    short getShort(const std::string& name) const override { return read([&] { return item(name).toShort(name); }); }
    int getInt(const std::string& name) const override { return read([&] { return item(name).toInt(name); }); }
    long long getLong(const std::string& name) const override { return read([&] { return item(name).toLong(name); }); }
    float getFloat(const std::string& name) const override { return read([&] { return item(name).toFloat(name); }); }
    double getDouble(const std::string& name) const override { return read([&] { return item(name).toDouble(name); }); }
    std::string getString(const std::string& name) const override
    {
        return read([&] { return item(name).toString(name); });
    }

    void setBoolean(const std::string&, bool) override { readOnly(); }
    void setByte(const std::string&, unsigned char) override { readOnly(); }
    void setBytes(const std::string&, const std::vector<unsigned char>&) override { readOnly(); }
    void setChar(const std::string&, char16_t) override { readOnly(); }
    void setShort(const std::string&, short) override { readOnly(); }
    void setInt(const std::string&, int) override { readOnly(); }
    void setLong(const std::string&, long long) override { readOnly(); }
    void setFloat(const std::string&, float) override { readOnly(); }
    void setDouble(const std::string&, double) override { readOnly(); }
    void setString(const std::string&, const std::string&) override { readOnly(); }

    // The cms type of a value's wire type.
    static ValueType valueTypeOf(PrimitiveValue::Type type);

private:
    // The reference comes out of body, so use it only while this message or a clone holds the map.
    const PrimitiveValue& item(const std::string& name) const;

    std::shared_ptr<const PrimitiveMap> body;
};

} // namespace openwire

#endif
