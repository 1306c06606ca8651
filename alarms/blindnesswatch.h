#ifndef PHAROLUX_BLINDNESSWATCH_H
#define PHAROLUX_BLINDNESSWATCH_H

#include <climits>
#include <optional>

namespace Pharolux {

// Tells when the daemon has gone blind and when it sees again. Blind means:
// the link to the broker has been down for the whole timeout, or, with the
// link up, nothing at all has arrived on the alarm topic for that long. The
// alarm server publishes state changes and regular idle messages, so a silent
// topic means a silent server (or one cut off from the broker). Sight comes
// back with the first message that arrives over a link that is up.
//
// It is told how the link looks, once a pass; durations are measured on the
// caller's monotonic clock, the wall-clock times are only for telling people.
class BlindnessWatch
{
public:
    enum class Cause { LinkDown, Silence };

    // How the link looked at one pass. Wall-clock seconds; 0 for "not known".
    struct LinkView
    {
        bool down;
        long downSince;   // when the link went down
        long lastMessage; // when the last message of the topic arrived
    };

    // A change to announce. Wall-clock seconds: since when the daemon was
    // blind, and, once it sees again, since when it does.
    struct Change
    {
        bool blind;
        Cause cause;
        long since;
        long until;
    };

    // Watching begins: the silence counts from here.
    void start(long now, long wallNow);

    // One look at the link. A timeout of 0 lets no blindness begin; one that
    // has begun still ends.
    std::optional<Change> step(long now, long wallNow, unsigned int timeout, const LinkView& link);

    bool isBlind() const { return blind; }
    Cause getCause() const { return cause; }
    // Wall-clock; meaningful while blind.
    long getBlindSince() const { return blindSince; }

    // A blindness announced before a restart: it is not announced again, and
    // its end is.
    void restoreBlind(Cause restoredCause, long since);

    // Whether the link was down at the last look, since when (wall clock)
    // and for how long (on the caller's clock).
    bool isLinkDown() const { return downAt != LONG_MIN; }
    long getLinkDownSince() const { return downSinceWall; }
    long linkDownFor(long now) const { return isLinkDown() ? now - downAt : 0; }
    // A link that an earlier run of the daemon saw down and that is still
    // down: the time it has been down counts on, so that a broker that stays
    // away while the daemon is restarted again and again is still announced
    // once the timeout has run out in all.
    void restoreLinkDown(long now, long wallNow, long since, long downFor);

private:
    long heardAt = LONG_MIN;   // monotonic: last message, the link's return, or the start
    long silentSince = 0;      // the same moment on the wall clock
    long seenMessage = 0;      // the last message time seen
    long downAt = LONG_MIN;    // monotonic: when the link was first seen down; LONG_MIN while up
    long downSinceWall = 0;
    bool blind = false;
    bool heardWhileBlind = false;
    Cause cause = Cause::LinkDown;
    long blindSince = 0;
};

} // namespace Pharolux

#endif
