#ifndef PHAROLUX_TESTS_RAWPUBLISHER_H
#define PHAROLUX_TESTS_RAWPUBLISHER_H

#include "datastructure.h"

#include <memory>
#include <string>

namespace openwire {
class Link;
}

namespace PharoluxTest {

// A publisher that speaks OpenWire through the codec, so that it can send
// what no JMS client would: bodies that do not decode, compression bombs,
// messages carrying deeply built structures. The broker forwards them as
// they are. Every publish waits until the broker has taken the message.
class RawPublisher
{
public:
    // tcp://host:port of the broker.
    explicit RawPublisher(const std::string& brokerUri);
    ~RawPublisher();

    // A map message with the given raw body; a structure, if given, rides in
    // the message's DataStructure field.
    void publishMap(const std::string& topic, const std::string& content, bool compressed,
                    openwire::StructurePtr structure = nullptr);

    // The primitive map body of an alarm-state message.
    static std::string alarmBody(const std::string& pv, const std::string& severity);
    // zlib, as Java's Deflater writes it.
    static std::string deflate(const std::string& bytes);
    // A zlib stream of a map with one item: a list of count nulls.
    static std::string nullListBomb(std::size_t count);

private:
    void request(const openwire::StructurePtr& command);

    std::unique_ptr<openwire::Link> link;
    std::string connectionId;
    openwire::StructurePtr producerId;
    int commandId = 0;
    long long sequence = 0;
};

} // namespace PharoluxTest

#endif
