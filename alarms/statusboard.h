#ifndef PHAROLUX_STATUSBOARD_H
#define PHAROLUX_STATUSBOARD_H

#include "flashlightreconciler.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Pharolux {

// How the daemon was at the watcher's last pass, for those who ask while it
// runs (its D-Bus face): the channels' work, the link, the blindness, the
// pair, the light. The watcher posts after every pass what only it may read;
// whoever asks gets a copy, and hears of each change.
class StatusBoard
{
public:
    struct Channel
    {
        bool inUse = false;
        // PVs waiting for their first mail or notification, reminders, notices.
        std::size_t alarmsWaiting = 0;
        std::size_t remindersWaiting = 0;
        std::size_t noticesWaiting = 0;
        // A dialogue or a show under way.
        bool busy = false;
        // The last show failed (desktop), or mail waits for a pause to end.
        bool failing = false;
        // A standby of a pair: another instance mails.
        bool held = false;
        // When the next attempt may start, on the monotonic clock; LONG_MIN: now.
        long nextAttemptAt = LONG_MIN;

        bool operator==(const Channel& other) const;
        bool operator!=(const Channel& other) const { return !(*this == other); }
    };

    struct View
    {
        Channel email;
        Channel desktop;
        // The standing alarms and the changes to them so far: a change of
        // either counter is a change of what stands or of who was told.
        std::size_t alarms = 0;
        std::uint64_t alarmChanges = 0;
        // The episode has stood for the desktop delay (the alarm clip's
        // time), and the clip is silenced for it.
        bool alarmDue = false;
        bool clipSilenced = false;
        bool linkUp = false;
        long linkDownSince = 0; // wall clock; 0 while up
        // Failover gave up, or a plain link broke: it does not come back.
        bool linkLost = false;
        bool blind = false;
        bool blindByLink = false;
        long blindSince = 0; // wall clock
        bool inPair = false;
        bool pairLeading = false;
        bool flashLightInUse = false;
        bool flashLightWanted = false;
        FlashLightReconciler::RelayState relay = FlashLightReconciler::RelayState::Unknown;
        bool flashLightTesting = false;
        // The pass's moment on both clocks: what the monotonic times mean.
        long passAt = 0;
        long passWallAt = 0;
    };

    // Which parts of two views differ, for the news of a change.
    struct Difference
    {
        bool alarms = false;
        bool email = false;
        bool desktop = false;
        bool link = false;
        bool blindness = false;
        bool pair = false;
        bool flashLight = false;
        bool any() const { return alarms || email || desktop || link || blindness || pair || flashLight; }
    };
    static Difference compare(const View& before, const View& after);

    // By the watcher, after each pass.
    void post(const View& view);
    View latest() const;
    // What changed since the last call (the pass's moment aside): for the one
    // who passes the news on.
    Difference takeChanges();

private:
    mutable std::mutex mutex;
    View last;
    bool posted = false;
    Difference changes;
};

} // namespace Pharolux

#endif
