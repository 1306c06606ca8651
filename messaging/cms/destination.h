#ifndef PHAROLUX_CMS_DESTINATION_H
#define PHAROLUX_CMS_DESTINATION_H

#include <string>

namespace cms {

class Destination
{
public:
    enum DestinationType { TOPIC, QUEUE, TEMPORARY_TOPIC, TEMPORARY_QUEUE };

    virtual ~Destination() {}
    virtual DestinationType getDestinationType() const = 0;
    virtual Destination* clone() const = 0;
    // The bare name, without a "topic://" or "queue://" scheme.
    virtual std::string getName() const = 0;
};

} // namespace cms

#endif
