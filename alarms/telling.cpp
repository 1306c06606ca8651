/*
 * Puts a record of what was told into words: fixed names for its channel, kind and outcome, and
 * one sentence for people. line() takes the kind and outcome from the same name functions that
 * callers use singly, so a changed name changes both. setPvs() bounds how many names such a
 * sentence can list.
 */
#include "telling.h"

#include "joinednames.h"

#include <algorithm>

namespace Pharolux {

// pvCount keeps the full number while pvs holds at most the first pvLimit, so 250 names give a
// pvCount of 250 and 100 entries. An empty list clears both, and line() then leaves PVs out.
void Telling::setPvs(const std::vector<std::string>& names)
{
    pvCount = names.size();
    pvs.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), pvLimit)));
}

const char* Telling::channelName(Channel channel)
{
    switch (channel) {
    case Channel::EMail: return "email";
    case Channel::Desktop: return "desktop";
    case Channel::FlashLight: return "flashlight";
    }
    // Reached just for a value outside the enumeration.
    return "?";
}

const char* Telling::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Alarm: return "alarm";
    case Kind::Reminder: return "reminder";
    case Kind::AllClear: return "all-clear";
    case Kind::Announcement: return "announcement";
    case Kind::Test: return "test";
    case Kind::Acknowledgement: return "acknowledgement";
    }
    return "?";
}

const char* Telling::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted: return "accepted";
    case Outcome::AcceptedInPart: return "accepted-in-part";
    case Outcome::Failed: return "failed";
    case Outcome::Refused: return "refused";
    case Outcome::GivenUp: return "given-up";
    case Outcome::Shown: return "shown";
    case Outcome::NotShown: return "not-shown";
    case Outcome::Switched: return "switched";
    case Outcome::NotSwitched: return "not-switched";
    case Outcome::NotSent: return "not-sent";
    }
    return "?";
}

// NotSent counts as not reached, so a caller looking for failures has to set it apart.
bool Telling::reached(Outcome outcome)
{
    return outcome == Outcome::Accepted || outcome == Outcome::AcceptedInPart || outcome == Outcome::Shown
        || outcome == Outcome::Switched;
}

std::string Telling::line() const
{
    // Indexed by the value of channel, so the words must stand in the order of Telling::Channel.
    static const char* const channelWords[] = {"E-mail", "Desktop notification", "Flash light"};
    std::string text = std::string("Told: ") + channelWords[static_cast<int>(channel)] + " " + kindName(kind) + " \""
        + subject + "\"";
    if (pvCount != 0) {
        text += " of " + joinedNames(pvs);
        // With 250 told of and 100 kept this adds "and 150 more".
        if (pvCount > pvs.size())
            text += " and " + std::to_string(pvCount - pvs.size()) + " more";
    }
    if (!recipients.empty())
        text += " to " + joinedNames(recipients);
    text += ": ";
    text += outcomeName(outcome);
    text += " (attempt " + std::to_string(attempt) + ")";
    if (!detail.empty())
        text += "; " + detail;
    // A reason may end a sentence of its own.
    return text.back() == '.' ? text : text + ".";
}

} // namespace Pharolux
