#ifndef PHAROLUX_OPENWIRE_WIREDESTINATION_H
#define PHAROLUX_OPENWIRE_WIREDESTINATION_H

#include "destination.h"

#include <cstdint>
#include <memory>
#include <string>

namespace openwire {

// A temporary destination named in a received message.
class WireDestination : public cms::Destination
{
public:
    WireDestination(DestinationType type, const std::string& name) : kind(type), name(name) {}

    // The destination for an OpenWire destination type (100 to 103) and a
    // physical name; a topic comes back as a cms::Topic, a queue as a cms::Queue. Null for other types.
    static std::shared_ptr<cms::Destination> fromWire(std::uint8_t wireType, const std::string& utf8Name);

    DestinationType getDestinationType() const override { return kind; }
    cms::Destination* clone() const override { return new WireDestination(kind, name); }
    std::string getName() const override { return name; }

private:
    DestinationType kind;
    std::string name;
};

} // namespace openwire

#endif
