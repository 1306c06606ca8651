/*
 * Names a topic, both for subscribing and as the destination of a received message. It is a plain
 * value that needs no connection.
 */
#ifndef PHAROLUX_OPENWIRE_WIRETOPIC_H
#define PHAROLUX_OPENWIRE_WIRETOPIC_H

#include "topic.h"

#include <string>

namespace openwire {

class WireTopic : public cms::Topic
{
public:
    explicit WireTopic(const std::string& name) : name(name) {}

    DestinationType getDestinationType() const override { return TOPIC; }
    cms::Destination* clone() const override { return new WireTopic(name); }
    std::string getName() const override { return name; }
    // The same string as getName(); createConsumer subscribes with this one.
    std::string getTopicName() const override { return name; }

private:
    std::string name;
};

} // namespace openwire

#endif
