#ifndef PHAROLUX_OPENWIRE_PRODUCERREGISTRY_H
#define PHAROLUX_OPENWIRE_PRODUCERREGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

struct ProducerCore;

// The producers of a connection under their ids: what a new link is told of
// to restore them. Not locked itself: its owner guards it.
class ProducerRegistry
{
public:
    // A new producer under the next id.
    std::shared_ptr<ProducerCore> add(std::int64_t sessionValue, std::uint8_t destinationType,
                                      const std::string& destinationName);
    // False when it was not registered (any more).
    bool remove(const std::shared_ptr<ProducerCore>& producer);
    // In the order of their ids.
    std::vector<std::shared_ptr<ProducerCore>> all() const;
    std::vector<std::shared_ptr<ProducerCore>> ofSession(std::int64_t sessionValue) const;

private:
    std::map<std::int64_t, std::shared_ptr<ProducerCore>> producers;
    std::int64_t lastValue = 0;
};

} // namespace openwire

#endif
