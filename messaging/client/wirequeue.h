#ifndef PHAROLUX_OPENWIRE_WIREQUEUE_H
#define PHAROLUX_OPENWIRE_WIREQUEUE_H

#include "consumeroptions.h"
#include "queue.h"

#include <string>

namespace openwire {

class WireQueue : public cms::Queue
{
public:
    // The name without options; they go to the consumers made on the queue.
    explicit WireQueue(const std::string& name, const ConsumerOptions& options = ConsumerOptions())
        : name(name)
        , options(options)
    {
    }

    DestinationType getDestinationType() const override { return QUEUE; }
    cms::Destination* clone() const override { return new WireQueue(name, options); }
    std::string getName() const override { return name; }
    std::string getQueueName() const override { return name; }
    const ConsumerOptions& consumerOptions() const { return options; }

private:
    std::string name;
    ConsumerOptions options;
};

} // namespace openwire

#endif
