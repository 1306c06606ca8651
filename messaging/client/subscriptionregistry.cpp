/*
 * Keeps a connection's sessions in a list and its consumers in a map keyed by wire id. New and
 * renumbered consumers draw ids from one rising counter, so no id is reused and no map entry
 * overwritten. Renumbering leaves the old id in a second map, which lookups try after the first.
 */
#include "subscriptionregistry.h"

#include "consumercore.h"

#include <algorithm>

namespace openwire {

void SubscriptionRegistry::addSession(const std::shared_ptr<SessionCore>& session)
{
    sessionList.push_back(session);
}

bool SubscriptionRegistry::removeSession(const std::shared_ptr<SessionCore>& session)
{
    auto found = std::find(sessionList.begin(), sessionList.end(), session);
    if (found == sessionList.end())
        return false;
    // Consumers of this session stay registered, and their entries keep it alive until they are
    // removed too.
    sessionList.erase(found);
    return true;
}

std::shared_ptr<ConsumerCore> SubscriptionRegistry::addConsumer(const std::shared_ptr<SessionCore>& session,
                                                                std::int64_t sessionValue,
                                                                const std::string& topicName,
                                                                const std::string& subscriptionName, bool queue,
                                                                const ConsumerOptions& options)
{
    auto consumer = std::make_shared<ConsumerCore>(sessionValue, ++lastConsumerValue, topicName, subscriptionName);
    consumer->queue = queue;
    consumer->options = options;
    subscriptions[consumer->value] = Subscription{consumer, session};
    return consumer;
}

bool SubscriptionRegistry::removeConsumer(std::int64_t value)
{
    // An old id in retired still leads to the consumer until that is forgotten.
    return subscriptions.erase(value) > 0;
}

bool SubscriptionRegistry::holds(const std::shared_ptr<ConsumerCore>& consumer) const
{
    auto found = subscriptions.find(consumer->value.load());
    // The pointer must match as well as the id.
    return found != subscriptions.end() && found->second.consumer == consumer;
}

std::vector<std::shared_ptr<ConsumerCore>> SubscriptionRegistry::consumers() const
{
    std::vector<std::shared_ptr<ConsumerCore>> all;
    all.reserve(subscriptions.size());
    for (const auto& entry : subscriptions)
        all.push_back(entry.second.consumer);
    return all;
}

bool SubscriptionRegistry::renumber(std::int64_t oldValue, Subscription& moved)
{
    auto found = subscriptions.find(oldValue);
    if (found == subscriptions.end() || found->second.consumer->closed.load())
        return false;
    // Copied first, as erase invalidates found.
    moved = found->second;
    subscriptions.erase(found);
    const std::int64_t newValue = ++lastConsumerValue;
    moved.consumer->value.store(newValue);
    subscriptions[newValue] = moved;
    // With oldValue 3 and the counter at 5, subscriptions gets 6 and retired keeps 3, both for the
    // same consumer.
    retired[oldValue] = moved;
    return true;
}

} // namespace openwire
