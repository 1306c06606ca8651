/*
 * Builds the items of an alarm topic message and checks the words given for them. The constructor
 * is private, so new messages start in state or idle, and describe relies on the items these two
 * write. state and defaultStatus take the severity as it stands, so a caller first brings it into
 * the server's form with severityNamed.
 */
#include "alarmstatemessage.h"

#include <algorithm>
#include <cctype>

namespace Pharolux {

namespace {

const std::string scheme = "epics://";

std::string upperCase(std::string word)
{
    // The lambda takes unsigned char because toupper is undefined for the negative values that a
    // plain char beyond ASCII can have.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return word;
}

} // namespace

AlarmStateMessage::AlarmStateMessage(Items items, bool idle)
    : mapItems(std::move(items))
    , idleMessage(idle)
{
}

AlarmStateMessage AlarmStateMessage::state(const std::string& pvName, const std::string& severity,
                                           const std::string& status)
{
    return AlarmStateMessage(
        {{"TEXT", "STATE"}, {"NAME", nameItem(pvName)}, {"SEVERITY", severity}, {"STATUS", status}}, false);
}

AlarmStateMessage AlarmStateMessage::idle()
{
    return AlarmStateMessage({{"TEXT", "IDLE"}}, true);
}

const std::vector<std::string>& AlarmStateMessage::severities()
{
    // The alarm server's severities: OK clears, the _ACK forms acknowledge,
    // the others raise (the daemon knows only OK and the _ACK suffix).
    static const std::vector<std::string> all = {"OK",        "MINOR",     "MAJOR",         "INVALID",
                                                 "UNDEFINED", "MINOR_ACK", "MAJOR_ACK",     "INVALID_ACK",
                                                 "UNDEFINED_ACK"};
    return all;
}

std::string AlarmStateMessage::severityNamed(const std::string& word)
{
    const std::string upper = upperCase(word);
    const auto& all = severities();
    // "major_ack" gives "MAJOR_ACK"; "high" gives the empty string.
    return std::find(all.begin(), all.end(), upper) != all.end() ? upper : std::string();
}

std::string AlarmStateMessage::defaultStatus(const std::string& severity)
{
    return severity == "OK" ? "NO_ALARM" : "HIHI_ALARM";
}

std::string AlarmStateMessage::nameItem(const std::string& pvName)
{
    if (pvName.compare(0, scheme.size(), scheme) == 0)
        return pvName;
    return scheme + pvName;
}

std::string AlarmStateMessage::describe() const
{
    if (idleMessage)
        return "idle";
    std::string name;
    std::string severity;
    std::string status;
    for (const auto& item : mapItems) {
        // substr would throw on a value shorter than the scheme; state rules that out by passing
        // the name through nameItem.
        if (item.first == "NAME")
            name = item.second.substr(scheme.size());
        else if (item.first == "SEVERITY")
            severity = item.second;
        else if (item.first == "STATUS")
            status = item.second;
    }
    return name + " " + severity + " (" + status + ")";
}

} // namespace Pharolux
