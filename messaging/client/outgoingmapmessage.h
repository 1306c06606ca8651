/*
 * Holds the named items of a map message and lets the caller read them back before or after a
 * send. Each typed getter finds the item and converts it inside the base class's read(), so a
 * value can be asked for as another type where the conversion allows it, and a ConversionError
 * becomes a cms::CMSException. The items are kept apart from the base's properties, so one name
 * can be used in both.
 */
#ifndef PHAROLUX_OPENWIRE_OUTGOINGMAPMESSAGE_H
#define PHAROLUX_OPENWIRE_OUTGOINGMAPMESSAGE_H

#include "mapmessage.h"
#include "outgoingmessage.h"

namespace openwire {

// A map message made by a session, to be filled and sent.
class OutgoingMapMessage : public OutgoingMessage<cms::MapMessage>
{
public:
    cms::Message* clone() const override;
    StructurePtr encode(MessageEncoder::Headers headers) const override;

    std::vector<std::string> getMapNames() const override { return body.keys(); }
    bool itemExists(const std::string& name) const override { return body.find(name) != nullptr; }
    bool isEmpty() const override { return body.empty(); }
    ValueType getValueType(const std::string& name) const override;

    bool getBoolean(const std::string& name) const override { return read([&] { return item(name).toBoolean(name); }); }
    unsigned char getByte(const std::string& name) const override
    {
        // Undoes the signed storage of setByte: a stored -56 is returned as 200.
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

    void setBoolean(const std::string& name, bool value) override;
    void setByte(const std::string& name, unsigned char value) override;
    void setBytes(const std::string& name, const std::vector<unsigned char>& value) override;
    void setChar(const std::string& name, char16_t value) override;
    void setShort(const std::string& name, short value) override;
    void setInt(const std::string& name, int value) override;
    void setLong(const std::string& name, long long value) override;
    void setFloat(const std::string& name, float value) override;
    void setDouble(const std::string& name, double value) override;
    void setString(const std::string& name, const std::string& value) override;

private:
    // To be called inside read(), so that a ConversionError from the lookup is translated too. The
    // reference points into the body and should not be kept across a later set().
    const PrimitiveValue& item(const std::string& name) const;
    // The typed setters all store through here, so no item gets in under an empty name.
    void set(const std::string& name, const PrimitiveValue& value);

    // Getters convert afresh on each call and leave the stored value as it is, so reading an item
    // as another type does not change what getValueType answers.
    PrimitiveMap body;
};

} // namespace openwire

#endif
