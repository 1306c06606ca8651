/*
 * Answers the cms header and property getters of a received message out of one constant
 * MessageHeaders. A property getter looks the value up and converts it to the type asked for, both
 * inside read(), which turns the codec's ConversionError into cms::CMSException. The setters throw
 * without touching anything, so no message can alter headers that its clones also see. The message
 * id and the destination are worked out by MessageHeaders on the first call that asks for them.
 */
#ifndef PHAROLUX_OPENWIRE_MESSAGEBASE_H
#define PHAROLUX_OPENWIRE_MESSAGEBASE_H

#include "cmsexception.h"
#include "conversionerror.h"
#include "messageheaders.h"

#include <memory>
#include <string>
#include <vector>

namespace openwire {

// The header and property part of the cms message interfaces, shared by the
// received message kinds through the template parameter (the cms
// interface). A received message is read-only.
template <class Interface>
class MessageBase : public Interface
{
public:
    // The pointer must not be null: the getters follow it without a test. Ownership is shared, so
    // another message given the same pointer needs no copy of the headers.
    explicit MessageBase(std::shared_ptr<const MessageHeaders> headers) : headers(std::move(headers)) {}

    std::string getCMSMessageID() const override { return headers->messageId(); }
    std::string getCMSCorrelationID() const override { return headers->correlationId; }
    std::string getCMSType() const override { return headers->type; }
    int getCMSDeliveryMode() const override { return headers->deliveryMode; }
    int getCMSPriority() const override { return headers->priority; }
    long long getCMSTimestamp() const override { return headers->timestamp; }
    long long getCMSExpiration() const override { return headers->expiration; }
    bool getCMSRedelivered() const override { return headers->redelivered; }
    // The object belongs to the shared headers: the caller must not delete it, and it stays valid
    // only while something still holds those headers.
    const cms::Destination* getCMSDestination() const override { return headers->destination(); }

    bool propertyExists(const std::string& name) const override { return headers->properties.find(name) != nullptr; }
    std::vector<std::string> getPropertyNames() const override { return headers->properties.keys(); }
    bool getBooleanProperty(const std::string& name) const override
    {
        return read([&] { return property(name).toBoolean(name); });
    }
    unsigned char getByteProperty(const std::string& name) const override
    {
        // A negative byte comes back as its unsigned pattern: -56 is returned as 200.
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

    void setBooleanProperty(const std::string&, bool) override { readOnly(); }
    void setByteProperty(const std::string&, unsigned char) override { readOnly(); }
    void setShortProperty(const std::string&, short) override { readOnly(); }
    void setIntProperty(const std::string&, int) override { readOnly(); }
    void setLongProperty(const std::string&, long long) override { readOnly(); }
    void setFloatProperty(const std::string&, float) override { readOnly(); }
    void setDoubleProperty(const std::string&, double) override { readOnly(); }
    void setStringProperty(const std::string&, const std::string&) override { readOnly(); }

protected:
    [[noreturn]] static void readOnly() { throw cms::CMSException("A received message is read-only"); }

    // To be called inside read(), or a ConversionError from the lookup would reach the caller
    // untranslated. The reference points into the headers and is good only as long as they are.
    const PrimitiveValue& property(const std::string& name) const
    {
        return headers->properties.get(name, "Message has no property");
    }

    // The codec's conversion errors reach callers as the cms exception.
    template <class Conversion>
    static auto read(Conversion conversion) -> decltype(conversion())
    {
        // Only ConversionError is translated, with its text kept; any other exception, such as
        // std::bad_alloc, passes through unchanged.
        try {
            return conversion();
        } catch (const ConversionError& error) {
            throw cms::CMSException(error.what());
        }
    }

    // Pointer to const, because a change made through one message would show in all that share the
    // headers.
    std::shared_ptr<const MessageHeaders> headers;
};

} // namespace openwire

#endif
