#ifndef PHAROLUX_ALARMLINK_H
#define PHAROLUX_ALARMLINK_H

#include <cstdint>

namespace Pharolux {

// What the watcher reads of the subscription that feeds the status map: the
// link's state for the blindness watch, and, under a durable subscription,
// the position of the messages taken in, acknowledged once a save holds
// them. CMSClient is the one the daemon runs.
class AlarmLink
{
public:
    virtual ~AlarmLink() = default;

    // Since when the link is down (seconds since the epoch); 0 while it is up.
    virtual long getLinkDownSince() const = 0;
    // When the last message of the topic arrived; 0 before the first.
    virtual long getLastMessageTime() const = 0;
    virtual bool isLinkLost() const = 0;
    // The broker keeps the changes of a gap for this subscription.
    virtual bool isDurable() const = 0;
    // The broker hears that a message was taken only once a saved state
    // holds it; otherwise the two calls below do nothing.
    virtual bool acknowledgesWhenSaved() const = 0;
    virtual std::uint64_t getDeliveredPosition() const = 0;
    virtual void acknowledgeThrough(std::uint64_t position) const = 0;
};

} // namespace Pharolux

#endif
