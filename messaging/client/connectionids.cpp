/*
 * Builds a link's ids from a per-connection base and the link's generation.
 */
#include "connectionids.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace openwire {

std::string ConnectionIds::makeBase()
{
    static std::atomic<int> counter{0};
    // One byte less than the buffer is offered, so a zero always ends the name.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "localhost");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // The counter keeps bases made in the same millisecond apart: the third made by process 42 on
    // host a at 1000 ms is a-42-1000-3.
    return std::string(host) + "-" + std::to_string(getpid()) + "-" + std::to_string(ms) + "-"
        + std::to_string(++counter);
}

ConnectionIds::ConnectionIds(std::string base, std::string configuredClientId)
    : base(std::move(base))
    , configured(std::move(configuredClientId))
{
}

std::string ConnectionIds::connectionId(std::uint64_t generation) const
{
    return "ID:" + base + ":" + std::to_string(generation);
}

std::string ConnectionIds::clientId(std::uint64_t generation) const
{
    return configured.empty() ? base + ":" + std::to_string(generation) : configured;
}

} // namespace openwire
