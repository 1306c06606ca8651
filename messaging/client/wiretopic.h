/*
 * Describes a topic by its bare name and, apart from it, the options for consumers made on it, so
 * both names returned are free of options.
 */
#ifndef PHAROLUX_OPENWIRE_WIRETOPIC_H
#define PHAROLUX_OPENWIRE_WIRETOPIC_H

#include "consumeroptions.h"
#include "topic.h"

#include <string>

namespace openwire {

class WireTopic : public cms::Topic
{
public:
    // The name without options; they go to the consumers made on the topic.
    explicit WireTopic(const std::string& name, const ConsumerOptions& options = ConsumerOptions())
        : name(name)
        , options(options)
    {
    }

    DestinationType getDestinationType() const override { return TOPIC; }
    // The options go along, so consumers made on the copy get the same settings; the caller owns
    // it.
    cms::Destination* clone() const override { return new WireTopic(name, options); }
    std::string getName() const override { return name; }
    std::string getTopicName() const override { return name; }
    const ConsumerOptions& consumerOptions() const { return options; }

private:
    std::string name;
    ConsumerOptions options;
};

} // namespace openwire

#endif
