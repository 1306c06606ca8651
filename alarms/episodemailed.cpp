/*
 * Builds up one name-ordered list of entries from successive deliveries. The first list is taken
 * over whole; each later one is walked beside the entries already held, the places of new PVs are
 * noted, and a second walk merges them in. Bare names are first turned into sorted entries without
 * duplicates, then take the same path. Both walks only move forward, so they rely on name order on
 * both sides.
 */
#include "episodemailed.h"

#include "searchfrom.h"

#include <algorithm>
#include <utility>

namespace Pharolux {

namespace {

// The entries of a list are dropped in order, each one's reference count
// fetched a few ahead: they lie wherever the intake made them.
void release(std::vector<MailOutlet::Waiting>& list)
{
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + ahead < list.size())
            list[i + ahead].entry.prefetch();
        AlarmStatusEntry dropped = std::move(list[i].entry);
    }
    list.clear();
}

} // namespace

bool EpisodeMailed::add(std::vector<MailOutlet::Waiting> delivered)
{
    if (delivered.empty())
        return false;
    if (entries.empty()) {
        // Nothing is sorted or checked here: the order and uniqueness of this first list become
        // those of entries.
        entries.reserve(delivered.size());
        for (MailOutlet::Waiting& item : delivered)
            entries.push_back(std::move(item.entry));
        return true;
    }
    // Where each new PV goes, in order: (index in entries, index in delivered).
    std::vector<std::pair<std::size_t, std::size_t>> fresh;
    std::size_t at = 0;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const AlarmStatusEntry& entry = delivered[i].entry;
        // A reminder lists the very reports the mail did, as a rule.
        if (at < entries.size() && entries[at].sharesTextsWith(entry)) {
            ++at;
            continue;
        }
        at = searchFrom(entries, at, entry.getPVName(), [](const AlarmStatusEntry& e) -> const std::string& {
            return e.getPVName();
        });
        if (at < entries.size() && entries[at].getPVName() == entry.getPVName()) {
            ++at;
            continue;
        }
        // The index counts places in entries before the merge. With A, C, F held and B, C, G
        // delivered, this notes (1, 0) and (3, 2), and the merge gives A, B, C, F, G.
        fresh.emplace_back(at, i);
    }
    if (!fresh.empty()) {
        std::vector<AlarmStatusEntry> merged;
        merged.reserve(entries.size() + fresh.size());
        std::size_t kept = 0;
        for (const auto& [index, item] : fresh) {
            for (; kept < index; ++kept)
                merged.push_back(std::move(entries[kept]));
            merged.push_back(std::move(delivered[item].entry));
        }
        for (; kept < entries.size(); ++kept)
            merged.push_back(std::move(entries[kept]));
        entries = std::move(merged);
    }
    release(delivered);
    // The merge only reads fresh, so it still tells whether a PV was new.
    return !fresh.empty();
}

void EpisodeMailed::addNames(const std::vector<std::string>& names)
{
    std::vector<MailOutlet::Waiting> listed;
    listed.reserve(names.size());
    // The two zeros are placeholders: add reads only the entry.
    for (const std::string& name : names)
        listed.push_back({AlarmStatusEntry(name, std::string(), std::string()), 0, 0});
    const auto byName = [](const MailOutlet::Waiting& left, const MailOutlet::Waiting& right) {
        return left.entry.getPVName() < right.entry.getPVName();
    };
    const auto sameName = [](const MailOutlet::Waiting& left, const MailOutlet::Waiting& right) {
        return left.entry.getPVName() == right.entry.getPVName();
    };
    std::sort(listed.begin(), listed.end(), byName);
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    listed.erase(std::unique(listed.begin(), listed.end(), sameName), listed.end());
    add(std::move(listed));
}

std::vector<std::string> EpisodeMailed::names() const
{
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const AlarmStatusEntry& entry : entries)
        result.push_back(entry.getPVName());
    return result;
}

} // namespace Pharolux
