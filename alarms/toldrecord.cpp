/*
 * Turns a told record into the text items of a map message and back. toFields packs the PV names
 * and their times into two parallel lists, and fromFields splits these and pairs them again by
 * position, so both must agree on separators and order. Reading checks the marker, the required
 * items, the channel, the kind and the PV lists in turn and stops at the first mismatch, so the
 * caller gets a whole record or none.
 */
#include "toldrecord.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace Pharolux {

const char* const ToldRecord::text = "TOLD";

namespace {

// fromFields compares with the same words, so a new kind needs a case here and a branch there;
// without the case it would travel as "alarms".
const char* kindName(ToldRecord::Kind kind)
{
    switch (kind) {
    case ToldRecord::Kind::Alarms:
        return "alarms";
    case ToldRecord::Kind::Reminder:
        return "reminder";
    case ToldRecord::Kind::Notice:
        return "notice";
    }
    return "alarms";
}

// Keeps empty parts so that positions hold: "5  7" split at spaces gives "5", "" and "7". An empty
// text gives no parts instead of one empty part, so a record without PVs reads back as two empty
// lists.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

} // namespace

ToldRecord::Fields ToldRecord::toFields() const
{
    std::string names;
    std::string times;
    // PVs A (100) and B (200) become "A", newline, "B" and "100 200". A name must not hold a
    // newline: it would read back as two names for one time, and the record would be refused.
    for (std::size_t at = 0; at < pvs.size(); ++at) {
        if (at != 0) {
            names += '\n';
            times += ' ';
        }
        names += pvs[at].name;
        times += std::to_string(pvs[at].since);
    }
    std::string to;
    for (const std::string& address : recipients)
        to += (to.empty() ? "" : ",") + address;
    return {{"TEXT", text},   {"INSTANCE", instance}, {"RUN", run},     {"CHANNEL", "email"},
            {"KIND", kindName(kind)}, {"TOPIC", topic}, {"RECIPIENTS", to}, {"PVS", names},
            {"SINCE", times}};
}

std::optional<ToldRecord> ToldRecord::fromFields(const Fields& fields, std::string& error)
{
    std::map<std::string, std::string> items(fields.begin(), fields.end());
    auto item = [&items](const char* name) -> const std::string* {
        const auto found = items.find(name);
        return found == items.end() ? nullptr : &found->second;
    };
    const std::string* textItem = item("TEXT");
    if (!textItem || *textItem != text) {
        error = "no told record (TEXT is not " + std::string(text) + ")";
        return std::nullopt;
    }
    // Past this loop the four items can be dereferenced without a check. TOPIC and RECIPIENTS may
    // be missing and then stay empty.
    for (const char* required : {"INSTANCE", "RUN", "CHANNEL", "KIND"}) {
        if (!item(required) || item(required)->empty()) {
            error = std::string("a told record without ") + required;
            return std::nullopt;
        }
    }
    if (*item("CHANNEL") != "email") {
        error = "a told record of an unknown channel: " + *item("CHANNEL");
        return std::nullopt;
    }
    ToldRecord record;
    record.instance = *item("INSTANCE");
    record.run = *item("RUN");
    const std::string& kind = *item("KIND");
    if (kind == "alarms")
        record.kind = Kind::Alarms;
    else if (kind == "reminder")
        record.kind = Kind::Reminder;
    else if (kind == "notice")
        record.kind = Kind::Notice;
    else {
        error = "a told record of an unknown kind: " + kind;
        return std::nullopt;
    }
    if (const std::string* topic = item("TOPIC"))
        record.topic = *topic;
    if (const std::string* to = item("RECIPIENTS"))
        record.recipients = split(*to, ',');
    const std::string* names = item("PVS");
    const std::string* times = item("SINCE");
    const std::vector<std::string> nameList = names ? split(*names, '\n') : std::vector<std::string>();
    const std::vector<std::string> timeList = times ? split(*times, ' ') : std::vector<std::string>();
    if (nameList.size() != timeList.size()) {
        error = "a told record with " + std::to_string(nameList.size()) + " PVs and "
                + std::to_string(timeList.size()) + " times";
        return std::nullopt;
    }
    record.pvs.reserve(nameList.size());
    for (std::size_t at = 0; at < nameList.size(); ++at) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an older error would otherwise
        // condemn a good time. "12x" is caught by the character left at end, and an empty text
        // needs its own test because end then points at the terminating zero.
        errno = 0;
        const long since = std::strtol(timeList[at].c_str(), &end, 10);
        if (timeList[at].empty() || *end != '\0' || errno != 0) {
            error = "a told record with a bad time for " + nameList[at] + ": " + timeList[at];
            return std::nullopt;
        }
        record.pvs.push_back(Pv{nameList[at], since});
    }
    return record;
}

} // namespace Pharolux
