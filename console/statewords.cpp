/*
 * Turns a ConsoleState into sentences, reading the state and changing nothing. The figures of its
 * view are used only while the console runs; otherwise alarms() calls the number unknown, clip()
 * returns an empty string and link() describes the phase instead.
 */
#include "statewords.h"

#include "noticetext.h"

namespace Pharolux {

namespace {

std::string at(long time)
{
    return NoticeText::timeText(time);
}

// A failover URI waits at start until the broker answers; after this long
// the words say that it waits rather than that it connects.
const long waitingAfter = 5;

} // namespace

std::string StateWords::alarms(const ConsoleState& state)
{
    // Checked first, since a count of 0 without a subscription would read as if all were quiet.
    if (!state.running())
        return "Alarms unknown: not subscribed to the alarm topic.";
    const std::size_t count = state.view.alarms;
    if (count == 0)
        return "No alarm stands.";
    if (count == 1)
        return "1 alarm stands.";
    return std::to_string(count) + " alarms stand.";
}

std::string StateWords::clip(const ConsoleState& state, unsigned int desktopDelay)
{
    if (!state.clipInUse || !state.running() || state.view.alarms == 0)
        return std::string();
    // Silenced is tested before due, since both can hold at once and the words must then say that
    // the clip is silenced.
    if (state.view.clipSilenced)
        return "The alarm clip is silenced until no alarm is left.";
    if (state.view.alarmDue)
        return "The alarm clip sounds until no alarm is left.";
    return "The alarm clip starts once an alarm has stood for " + std::to_string(desktopDelay) + " s.";
}

std::string StateWords::link(const ConsoleState& state, long now)
{
    const std::string broker = "the broker " + state.brokerURI;
    switch (state.phase) {
    case ConsoleState::Phase::Connecting:
        // With phaseSince at 100, a now of 104 still gives "Connecting" and 105 gives "Waiting".
        if (now - state.phaseSince >= waitingAfter)
            return "Waiting for " + broker + " to answer, since " + at(state.phaseSince) + ".";
        return "Connecting to " + broker + " since " + at(state.phaseSince) + ".";
    case ConsoleState::Phase::Failed:
        return "Could not subscribe at " + at(state.phaseSince) + ": " + state.reason + " Trying again at "
            + at(state.retryAt) + ".";
    case ConsoleState::Phase::Lost:
        return "The link to " + broker + " was lost for good at " + at(state.phaseSince)
            + "; connecting again at " + at(state.retryAt) + ".";
    // The other phases have returned above; only this one goes on to the view.
    case ConsoleState::Phase::Running:
        break;
    }
    const StatusBoard::View& view = state.view;
    std::string words;
    if (view.linkUp)
        words = "Subscribed to the alarm topic " + state.topic + " at " + broker + ".";
    else
        words = "The link to " + broker + " is down since " + at(view.linkDownSince) + "; reconnecting.";
    // Blindness is added to either sentence about the link, as it can come with the link up too:
    // blindByLink tells a link that was down too long from a topic on which nothing arrives.
    if (view.blind)
        words += view.blindByLink ? " Blind since " + at(view.blindSince) + ": the link has been down too long."
                                  : " Blind since " + at(view.blindSince) + ": nothing has arrived on the alarm "
                                        "topic, so the alarm server seems to be down.";
    return words;
}

} // namespace Pharolux
