#ifndef PHAROLUX_OPENWIRE_CONNECTIONIDS_H
#define PHAROLUX_OPENWIRE_CONNECTIONIDS_H

#include <cstdint>
#include <string>

namespace openwire {

// The ids a connection gives itself on each link: a new connection id on
// every link, so that the broker never takes it for the stale one of a link
// it has not yet seen die, and a client id made up per link unless one is
// configured.
class ConnectionIds
{
public:
    // Unique per process and connection, so that a restarted daemon never
    // meets its own stale connection's ids in the broker.
    static std::string makeBase();

    // An empty configured client id: one made up per link.
    ConnectionIds(std::string base, std::string configuredClientId);

    std::string connectionId(std::uint64_t generation) const;
    std::string clientId(std::uint64_t generation) const;
    bool fixedClientId() const { return !configured.empty(); }

private:
    const std::string base;
    const std::string configured;
};

} // namespace openwire

#endif
