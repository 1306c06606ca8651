#ifndef PHAROLUX_CMS_QUEUE_H
#define PHAROLUX_CMS_QUEUE_H

#include "destination.h"

#include <string>

namespace cms {

// A point-to-point destination: each message goes to one consumer.
class Queue : public Destination
{
public:
    virtual std::string getQueueName() const = 0;
};

} // namespace cms

#endif
