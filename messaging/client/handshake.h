#ifndef PHAROLUX_OPENWIRE_HANDSHAKE_H
#define PHAROLUX_OPENWIRE_HANDSHAKE_H

#include "datastructure.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

struct ConsumerCore;
struct ProducerCore;
class SessionCore;

// What a new link says to the broker before it is up: the login under the
// link's ids, then the sessions, consumers and producers registered so far,
// each checked against the broker's answer. Raises on a refusal.
class Handshake
{
public:
    // Sends the command and returns the broker's answer; raises when none comes.
    using Request = std::function<StructurePtr(const StructurePtr& command)>;

    Handshake(std::string userName, std::string password, bool failover, int prefetch, bool fixedClientId);

    void login(const Request& request, const std::string& connectionId, const std::string& clientId) const;
    // Consumers closed meanwhile are left out.
    void restore(const Request& request, const std::string& connectionId, const std::string& clientId,
                 const std::vector<std::shared_ptr<SessionCore>>& sessions,
                 const std::vector<std::shared_ptr<ConsumerCore>>& consumers) const;
    // Producers closed meanwhile are left out.
    void restoreProducers(const Request& request, const std::string& connectionId,
                          const std::vector<std::shared_ptr<ProducerCore>>& producers) const;

    // The ConsumerInfo of the consumer on a link with these ids; prefetch
    // unless its destination's options say otherwise.
    static StructurePtr consumerInfo(const ConsumerCore& consumer, const std::string& connectionId,
                                     const std::string& clientId, int prefetch);
    static StructurePtr producerInfo(const ProducerCore& producer, const std::string& connectionId);

private:
    const std::string userName;
    const std::string password;
    const bool failover;
    const int prefetch;
    const bool fixedClientId;
};

} // namespace openwire

#endif
