#ifndef PHAROLUX_CMS_MESSAGE_H
#define PHAROLUX_CMS_MESSAGE_H

#include <string>
#include <vector>

namespace cms {

class Destination;

// A received message: its headers and its properties. Subclasses add the body.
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
};

} // namespace cms

#endif
