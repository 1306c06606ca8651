#ifndef PHAROLUX_OPENWIRE_DELIVERYBATCHES_H
#define PHAROLUX_OPENWIRE_DELIVERYBATCHES_H

#include "sessioncore.h"

#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace openwire {

// The reader's deliveries on their way to the sessions: collected per
// session and handed over in one go (one lock and one wake-up for a run of
// frames), and the back-pressure: a session that holds more than the limit
// waiting for its listener holds the reader back until it has room. Used by
// the link's reader alone.
class DeliveryBatches
{
public:
    explicit DeliveryBatches(std::size_t queueLimit) : limit(queueLimit) {}

    void add(std::shared_ptr<SessionCore>&& session, Delivery&& delivery)
    {
        auto& slot = collected[session.get()];
        if (!slot.first)
            slot.first = std::move(session);
        slot.second.push_back(std::move(delivery));
    }

    // Hands what was collected to the sessions, in the order it came.
    void flush();

    // Whether a session holds too much: read nothing more meanwhile.
    bool holdingBack() const { return static_cast<bool>(backlogged); }
    // Waits at most timeoutMs for that session to have room (or close);
    // true, and no longer holding back, when it has.
    bool waitForRoom(int timeoutMs);

private:
    const std::size_t limit;
    std::map<SessionCore*, std::pair<std::shared_ptr<SessionCore>, std::vector<Delivery>>> collected;
    std::shared_ptr<SessionCore> backlogged;
};

} // namespace openwire

#endif
