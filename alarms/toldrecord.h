#ifndef PHAROLUX_TOLDRECORD_H
#define PHAROLUX_TOLDRECORD_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pharolux {

// What the leading instance of a pair told people, published after a server
// accepted the mail, so that every instance counts it as told and a new
// leader sends only what nobody has told. Travels as the items of a map
// message, all texts.
struct ToldRecord
{
    enum class Kind { Alarms, Reminder, Notice };

    // One PV of the mail, with the wall-clock time its alarm began at the
    // sender: an instance takes the record for its own entry of that name
    // only if its alarm began no later (give or take the hosts' difference),
    // so that a later alarm of the same PV is not counted as told.
    struct Pv
    {
        std::string name;
        long since = 0;
    };

    std::string instance;
    std::string run;
    Kind kind = Kind::Alarms;
    // The notice's matter (its topic); empty for an all-clear.
    std::string topic;
    std::vector<std::string> recipients;
    std::vector<Pv> pvs;

    using Fields = std::vector<std::pair<std::string, std::string>>;
    Fields toFields() const;
    // Empty, with the reason in error, for items that are no told record.
    static std::optional<ToldRecord> fromFields(const Fields& fields, std::string& error);

    // The value of the TEXT item that marks a told record.
    static const char* const text;
};

} // namespace Pharolux

#endif
