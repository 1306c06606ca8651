/*
 * An interface that adds a topic's own name to a destination.
 */
#ifndef PHAROLUX_CMS_TOPIC_H
#define PHAROLUX_CMS_TOPIC_H

#include "destination.h"

#include <string>

namespace cms {

class Topic : public Destination
{
public:
    virtual std::string getTopicName() const = 0;
};

} // namespace cms

#endif
