/*
 * Hands the state of the latest pass from one thread to others: post() stores a copy of the view,
 * latest() gives a copy back, and takeChanges() hands out what differs. The view, the pending
 * changes and the first-post flag share one mutex, held just for comparing and copying, so a
 * reader never sees half a view.
 */
#include "statusboard.h"

#include <utility>

namespace Pharolux {

bool StatusBoard::Channel::operator==(const Channel& other) const
{
    return inUse == other.inUse && alarmsWaiting == other.alarmsWaiting && remindersWaiting == other.remindersWaiting
        && noticesWaiting == other.noticesWaiting && busy == other.busy && failing == other.failing
        && held == other.held && nextAttemptAt == other.nextAttemptAt;
}

// Works field by field: a field added to View goes unreported until it is named here.
StatusBoard::Difference StatusBoard::compare(const View& before, const View& after)
{
    Difference difference;
    difference.alarms = before.alarms != after.alarms || before.alarmChanges != after.alarmChanges
        || before.alarmDue != after.alarmDue || before.clipSilenced != after.clipSilenced;
    difference.email = before.email != after.email;
    difference.desktop = before.desktop != after.desktop;
    difference.link = before.linkUp != after.linkUp || before.linkDownSince != after.linkDownSince
        || before.linkLost != after.linkLost;
    difference.blindness = before.blind != after.blind || before.blindByLink != after.blindByLink
        || before.blindSince != after.blindSince;
    difference.pair = before.inPair != after.inPair || before.pairLeading != after.pairLeading;
    difference.flashLight = before.flashLightInUse != after.flashLightInUse
        || before.flashLightWanted != after.flashLightWanted || before.relay != after.relay
        || before.flashLightTesting != after.flashLightTesting;
    return difference;
}

void StatusBoard::post(const View& view)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Before the first post there is nothing to compare with, so all seven parts count as changed,
    // even if the view equals the defaults.
    const Difference difference = posted ? compare(last, view) : Difference{true, true, true, true, true, true, true};
    last = view;
    posted = true;
    // Added to what is pending, not assigned: a link that drops in one pass and returns in the
    // next still leaves link true until takeChanges() is called.
    changes.alarms |= difference.alarms;
    changes.email |= difference.email;
    changes.desktop |= difference.desktop;
    changes.link |= difference.link;
    changes.blindness |= difference.blindness;
    changes.pair |= difference.pair;
    changes.flashLight |= difference.flashLight;
}

StatusBoard::View StatusBoard::latest() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return last;
}

StatusBoard::Difference StatusBoard::takeChanges()
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(changes, Difference());
}

} // namespace Pharolux
