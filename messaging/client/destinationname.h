#ifndef PHAROLUX_OPENWIRE_DESTINATIONNAME_H
#define PHAROLUX_OPENWIRE_DESTINATIONNAME_H

#include "consumeroptions.h"

#include <string>

namespace openwire {

// A destination's name as an application gives it, with options after a
// question mark as ActiveMQ's clients take them:
// "NAME?consumer.exclusive=true&consumer.prefetchSize=1&consumer.priority=5".
// The options are no part of the name the broker knows the destination by.
class DestinationName
{
public:
    // Raises cms::CMSException for an empty name, an option it does not
    // know or a bad value, naming it.
    static DestinationName parse(const std::string& text);

    const std::string& physicalName() const { return name; }
    const ConsumerOptions& consumerOptions() const { return options; }

private:
    std::string name;
    ConsumerOptions options;
};

} // namespace openwire

#endif
