/*
 * Moves collected deliveries into the session queues and remembers a session left over the limit.
 */
#include "deliverybatches.h"

namespace openwire {

void DeliveryBatches::flush()
{
    if (collected.empty())
        return;
    for (auto& entry : collected) {
        SessionCore& session = *entry.second.first;
        session.enqueue(entry.second.second);
        if (session.queuedCost() > limit)
            backlogged = entry.second.first;
    }
    collected.clear();
}

bool DeliveryBatches::waitForRoom(int timeoutMs)
{
    if (!backlogged)
        return true;
    // After a timeout the session stays remembered, so holdingBack() remains true.
    if (!backlogged->waitForRoom(limit, timeoutMs))
        return false;
    backlogged.reset();
    return true;
}

} // namespace openwire
