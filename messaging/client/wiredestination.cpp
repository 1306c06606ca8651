#include "wiredestination.h"

#include "datastructure.h"
#include "wirequeue.h"
#include "wiretopic.h"

namespace openwire {

std::shared_ptr<cms::Destination> WireDestination::fromWire(std::uint8_t wireType, const std::string& utf8Name)
{
    switch (wireType) {
    case Type::Topic:
        return std::make_shared<WireTopic>(utf8Name);
    case Type::Queue:
        return std::make_shared<WireQueue>(utf8Name);
    case Type::TempQueue:
        return std::make_shared<WireDestination>(TEMPORARY_QUEUE, utf8Name);
    case Type::TempTopic:
        return std::make_shared<WireDestination>(TEMPORARY_TOPIC, utf8Name);
    default:
        return nullptr;
    }
}

} // namespace openwire
