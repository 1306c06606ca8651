/*
 * Numbers producers and keeps them sorted by that number, sharing each with whoever asked for it.
 */
#include "producerregistry.h"

#include "producercore.h"

namespace openwire {

std::shared_ptr<ProducerCore> ProducerRegistry::add(std::int64_t sessionValue, std::uint8_t destinationType,
                                                    const std::string& destinationName)
{
    // Counted up before use, so the first id is 1. One count serves all sessions, and removal
    // never lowers it, so ids are not reused.
    auto producer = std::make_shared<ProducerCore>(sessionValue, ++lastValue, destinationType, destinationName);
    producers[producer->value] = producer;
    return producer;
}

bool ProducerRegistry::remove(const std::shared_ptr<ProducerCore>& producer)
{
    // The pointer is compared as well as the id: another registry's producer may carry the same
    // number.
    auto found = producers.find(producer->value);
    if (found == producers.end() || found->second != producer)
        return false;
    producers.erase(found);
    return true;
}

std::vector<std::shared_ptr<ProducerCore>> ProducerRegistry::all() const
{
    // The list holds shares of its own, so its producers stay alive even if removed meanwhile.
    std::vector<std::shared_ptr<ProducerCore>> list;
    list.reserve(producers.size());
    for (const auto& entry : producers)
        list.push_back(entry.second);
    return list;
}

std::vector<std::shared_ptr<ProducerCore>> ProducerRegistry::ofSession(std::int64_t sessionValue) const
{
    std::vector<std::shared_ptr<ProducerCore>> list;
    for (const auto& entry : producers) {
        if (entry.second->sessionValue == sessionValue)
            list.push_back(entry.second);
    }
    return list;
}

} // namespace openwire
