#ifndef PHAROLUX_OPENWIRE_SUBSCRIPTIONREGISTRY_H
#define PHAROLUX_OPENWIRE_SUBSCRIPTIONREGISTRY_H

#include "consumeroptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

struct ConsumerCore;
class SessionCore;

// The sessions and consumers of a connection, under the ids they have on the
// wire: what a new link is told of to restore them, where a dispatch goes,
// and a consumer that the broker closed, which takes a new id while its old
// one still leads to it for the messages on their way. Not locked itself:
// its owner guards it.
class SubscriptionRegistry
{
public:
    // A consumer and the session that delivers its messages.
    struct Subscription
    {
        std::shared_ptr<ConsumerCore> consumer;
        std::shared_ptr<SessionCore> session;
    };

    std::int64_t nextSessionValue() { return ++lastSessionValue; }
    void addSession(const std::shared_ptr<SessionCore>& session);
    // False when it was not registered (any more).
    bool removeSession(const std::shared_ptr<SessionCore>& session);
    const std::vector<std::shared_ptr<SessionCore>>& sessions() const { return sessionList; }

    // A new consumer of the session under the next id (of a queue when
    // queue, with the destination's consumer options).
    std::shared_ptr<ConsumerCore> addConsumer(const std::shared_ptr<SessionCore>& session, std::int64_t sessionValue,
                                              const std::string& topicName, const std::string& subscriptionName,
                                              bool queue = false, const ConsumerOptions& options = ConsumerOptions());
    // False when no consumer has this id (any more).
    bool removeConsumer(std::int64_t value);
    // Whether the consumer is registered under its current id.
    bool holds(const std::shared_ptr<ConsumerCore>& consumer) const;
    // Every consumer registered, in the order of their ids.
    std::vector<std::shared_ptr<ConsumerCore>> consumers() const;

    // Where a dispatch for the consumer with this id goes: a registered
    // consumer or, meanwhile, one that the broker closed under this id.
    // False when neither.
    bool find(std::int64_t value, Subscription& target) const
    {
        auto found = subscriptions.find(value);
        if (found != subscriptions.end()) {
            target = found->second;
            return true;
        }
        if (retired.empty())
            return false;
        auto old = retired.find(value);
        if (old == retired.end())
            return false;
        target = old->second;
        return true;
    }

    // The broker closed the consumer with this id: it is registered again
    // under the next id, and the old one leads to it until forgotten. False
    // when it is not ours (any more), or closed here.
    bool renumber(std::int64_t oldValue, Subscription& moved);
    void forgetRetired(std::int64_t oldValue) { retired.erase(oldValue); }
    // A new link: no old id means anything there.
    void forgetAllRetired() { retired.clear(); }

private:
    std::vector<std::shared_ptr<SessionCore>> sessionList;
    std::map<std::int64_t, Subscription> subscriptions; // by consumer id
    // Old ids of consumers that the broker closed, on the current link.
    std::map<std::int64_t, Subscription> retired;
    std::int64_t lastSessionValue = 0;
    std::int64_t lastConsumerValue = 0;
};

} // namespace openwire

#endif
