#ifndef PHAROLUX_CMS_MESSAGE_H
#define PHAROLUX_CMS_MESSAGE_H

#include <string>
#include <vector>

namespace cms {

class Destination;

// A message: its headers and its properties. Subclasses add the body. A
// message made by a session takes properties until it is sent; one that was
// received is read-only, and a setter raises CMSException (CMS's
// MessageNotWriteableException, which this library does not have apart).
class Message
{
public:
    enum DeliveryMode { PERSISTENT = 0, NON_PERSISTENT = 1 };

    virtual ~Message() {}
    virtual Message* clone() const = 0;

    virtual std::string getCMSMessageID() const = 0;
    virtual std::string getCMSCorrelationID() const = 0;
    virtual std::string getCMSType() const = 0;
    virtual int getCMSDeliveryMode() const = 0;
    virtual int getCMSPriority() const = 0;
    virtual long long getCMSTimestamp() const = 0;
    virtual long long getCMSExpiration() const = 0;
    virtual bool getCMSRedelivered() const = 0;
    // Null when the broker sent none.
    virtual const Destination* getCMSDestination() const = 0;

    // Properties, with the same conversions as the items of a map message.
    virtual bool propertyExists(const std::string& name) const = 0;
    virtual std::vector<std::string> getPropertyNames() const = 0;
    virtual bool getBooleanProperty(const std::string& name) const = 0;
    virtual unsigned char getByteProperty(const std::string& name) const = 0;
    virtual short getShortProperty(const std::string& name) const = 0;
    virtual int getIntProperty(const std::string& name) const = 0;
    virtual long long getLongProperty(const std::string& name) const = 0;
    virtual float getFloatProperty(const std::string& name) const = 0;
    virtual double getDoubleProperty(const std::string& name) const = 0;
    virtual std::string getStringProperty(const std::string& name) const = 0;

    // A property of that type under the name, replacing one there was. CMS
    // refuses an empty name; so does this (CMSException).
    virtual void setBooleanProperty(const std::string& name, bool value) = 0;
    virtual void setByteProperty(const std::string& name, unsigned char value) = 0;
    virtual void setShortProperty(const std::string& name, short value) = 0;
    virtual void setIntProperty(const std::string& name, int value) = 0;
    virtual void setLongProperty(const std::string& name, long long value) = 0;
    virtual void setFloatProperty(const std::string& name, float value) = 0;
    virtual void setDoubleProperty(const std::string& name, double value) = 0;
    // value in UTF-8.
    virtual void setStringProperty(const std::string& name, const std::string& value) = 0;
};

} // namespace cms

#endif
