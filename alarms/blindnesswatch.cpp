#include "blindnesswatch.h"

namespace Pharolux {

void BlindnessWatch::start(long now, long wallNow)
{
    heardAt = now;
    silentSince = wallNow;
    seenMessage = 0;
    downAt = LONG_MIN;
}

void BlindnessWatch::restoreBlind(Cause restoredCause, long since)
{
    blind = true;
    cause = restoredCause;
    blindSince = since;
    heardWhileBlind = false;
}

void BlindnessWatch::restoreLinkDown(long now, long wallNow, long since, long downFor)
{
    start(now, wallNow);
    downAt = now - downFor;
    downSinceWall = since;
}

std::optional<BlindnessWatch::Change> BlindnessWatch::step(long now, long wallNow, unsigned int timeout,
                                                           const LinkView& link)
{
    if (heardAt == LONG_MIN)
        start(now, wallNow);

    // Message times are whole seconds: two messages within one second count
    // as one, which is all the silence needs.
    if (link.lastMessage != seenMessage) {
        seenMessage = link.lastMessage;
        heardAt = now;
        silentSince = link.lastMessage;
        if (blind && !link.down)
            heardWhileBlind = true;
    }
    if (link.down) {
        if (downAt == LONG_MIN) {
            downAt = now;
            downSinceWall = link.downSince != 0 ? link.downSince : wallNow;
        }
    } else if (downAt != LONG_MIN) {
        // The topic could not be heard while the link was down: its silence
        // counts from the link's return.
        downAt = LONG_MIN;
        heardAt = now;
        silentSince = wallNow;
    }

    if (blind) {
        if (link.down || !heardWhileBlind)
            return std::nullopt;
        blind = false;
        return Change{false, cause, blindSince, wallNow};
    }
    if (timeout == 0)
        return std::nullopt;
    const long limit = static_cast<long>(timeout);
    if (link.down ? now - downAt >= limit : now - heardAt >= limit) {
        blind = true;
        heardWhileBlind = false;
        cause = link.down ? Cause::LinkDown : Cause::Silence;
        blindSince = link.down ? downSinceWall : silentSince;
        return Change{true, cause, blindSince, 0};
    }
    return std::nullopt;
}

} // namespace Pharolux
