/*
 * Keeps two things for a message that is being produced: the stamp of its last send and the
 * properties its caller sets. Header getters answer from the stamp, while a property goes through
 * setProperty() into the map and comes back through read(). For a send, the encode() of the
 * derived kind passes the headers through withProperties() and adds its own body. Nothing here
 * locks, so a message must not be changed in one thread while another uses it.
 */
#ifndef PHAROLUX_OPENWIRE_OUTGOINGMESSAGE_H
#define PHAROLUX_OPENWIRE_OUTGOINGMESSAGE_H

#include "cmsexception.h"
#include "conversionerror.h"
#include "primitivemap.h"
#include "producedmessage.h"

#include <memory>
#include <string>
#include <vector>

namespace openwire {

// The header and property part of the messages a session makes, shared by
// their kinds through the template parameter (the cms interface). The
// headers are those of the last send; the properties are the caller's.
template <class Interface>
class OutgoingMessage : public Interface, public ProducedMessage
{
public:
    // Before the first stamp the id is empty, the destination null, the times and the delivery
    // mode 0, and the priority 4.
    std::string getCMSMessageID() const override { return sent.messageId; }
    // The stamp has no place for a correlation id or a type, so both read as empty even after a
    // send.
    std::string getCMSCorrelationID() const override { return std::string(); }
    std::string getCMSType() const override { return std::string(); }
    int getCMSDeliveryMode() const override { return sent.deliveryMode; }
    int getCMSPriority() const override { return sent.priority; }
    long long getCMSTimestamp() const override { return sent.timestamp; }
    long long getCMSExpiration() const override { return sent.expiration; }
    bool getCMSRedelivered() const override { return false; }
    // The stamp shares ownership of the object: the caller must not delete it, nor keep the
    // pointer past the next stamp(), which may release it.
    const cms::Destination* getCMSDestination() const override { return sent.destination.get(); }

    bool propertyExists(const std::string& name) const override { return properties.find(name) != nullptr; }
    std::vector<std::string> getPropertyNames() const override { return properties.keys(); }
    bool getBooleanProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toBoolean(name); });
    }
    unsigned char getByteProperty(const std::string& name) const override
    {
        // Gives back the byte as it was set: a stored -56 is returned as 200.
        return static_cast<unsigned char>(read([&] { return property(name).toByte(name); }));
    }
    short getShortProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toShort(name); });
    }
    int getIntProperty(const std::string& name) const override { return read([&] { return property(name).toInt(name); }); }
    long long getLongProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toLong(name); });
    }
    float getFloatProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toFloat(name); });
    }
    double getDoubleProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toDouble(name); });
    }
    std::string getStringProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toString(name); });
    }

    void setBooleanProperty(const std::string& name, bool value) override
    {
        setProperty(name, PrimitiveValue::boolean(value));
    }
    void setByteProperty(const std::string& name, unsigned char value) override
    {
        // Stored as a signed byte with the same eight bits: 200 becomes -56.
        setProperty(name, PrimitiveValue::integer(PrimitiveValue::Type::Byte, static_cast<std::int8_t>(value)));
    }
    void setShortProperty(const std::string& name, short value) override
    {
        setProperty(name, PrimitiveValue::integer(PrimitiveValue::Type::Short, value));
    }
    void setIntProperty(const std::string& name, int value) override
    {
        setProperty(name, PrimitiveValue::integer(PrimitiveValue::Type::Int, value));
    }
    void setLongProperty(const std::string& name, long long value) override
    {
        setProperty(name, PrimitiveValue::integer(PrimitiveValue::Type::Long, value));
    }
    void setFloatProperty(const std::string& name, float value) override
    {
        setProperty(name, PrimitiveValue::floating(PrimitiveValue::Type::Float, value));
    }
    void setDoubleProperty(const std::string& name, double value) override
    {
        setProperty(name, PrimitiveValue::floating(PrimitiveValue::Type::Double, value));
    }
    void setStringProperty(const std::string& name, const std::string& value) override
    {
        setProperty(name, PrimitiveValue::string(value));
    }

    // Replaces the whole stamp, so after two sends only the second one's headers are seen. The
    // properties stay as they are.
    void stamp(const Stamp& headers) override { sent = headers; }

protected:
    // The headers and properties of the message with the given ones.
    MessageEncoder::Headers withProperties(MessageEncoder::Headers headers) const
    {
        // Only a pointer is set: the result must be encoded while this message lives and before
        // its properties change. The headers came in by value, so the caller's own struct is not
        // altered.
        headers.properties = &properties;
        return headers;
    }

    static void checkName(const std::string& name, const char* what)
    {
        // The text in what begins the error, as in "A property needs a name". Callers check before
        // they store, so a refused name leaves the message unchanged.
        if (name.empty())
            throw cms::CMSException(std::string(what) + " needs a name");
    }

    // The codec's conversion errors reach callers as the cms exception.
    template <class Conversion>
    static auto read(Conversion conversion) -> decltype(conversion())
    {
        // The callers look the name up inside the conversion, so a ConversionError from the lookup
        // is translated here as well.
        try {
            return conversion();
        } catch (const ConversionError& error) {
            throw cms::CMSException(error.what());
        }
    }

    // For the clone() of the derived kinds, which cannot reach these private members; each must
    // still copy its own body.
    void copyHeadersTo(OutgoingMessage& copy) const
    {
        copy.sent = sent;
        copy.properties = properties;
    }

private:
    const PrimitiveValue& property(const std::string& name) const
    {
        return properties.get(name, "Message has no property");
    }
    void setProperty(const std::string& name, const PrimitiveValue& value)
    {
        checkName(name, "A property");
        properties.set(name, value);
    }

    Stamp sent;
    PrimitiveMap properties;
};

} // namespace openwire

#endif
