/*
 * Fits a mail's text to a size limit by rendering and measuring whole candidates, since only the
 * caller's two functions know the layout and the overhead. The full list is tried first; after
 * that the entries are ranked and the count to name is searched.
 */
#include "listedmail.h"

#include "alarmranking.h"

namespace Pharolux {

ListedMail::Fitted ListedMail::fit(const std::vector<AlarmStatusEntry>& entries, const Render& render,
                                   const Measure& measure, std::size_t limit)
{
    std::vector<const AlarmStatusEntry*> all;
    all.reserve(entries.size());
    for (const AlarmStatusEntry& entry : entries)
        all.push_back(&entry);
    QString text = render(all, 0);
    if (measure(text) <= limit)
        return {text, {}};

    // The most pressing first; the largest count that fits, found by halving.
    const std::vector<std::size_t> ranked = AlarmRanking::mostPressingFirst(entries);
    const auto textOf = [&](std::size_t count) {
        std::vector<const AlarmStatusEntry*> listed;
        listed.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            listed.push_back(&entries[ranked[i]]);
        return render(listed, entries.size() - count);
    };
    std::size_t fits = 0;
    std::size_t tooMany = entries.size();
    text = textOf(0);
    // At least tooMany entries are known not to fit, the full count having just failed. With 5
    // entries of which 3 fit, middle goes 2, 3, 4 and fits ends at 3.
    while (tooMany - fits > 1) {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        QString candidate = textOf(middle);
        if (measure(candidate) <= limit) {
            fits = middle;
            text = std::move(candidate);
        } else {
            tooMany = middle;
        }
    }
    // Ranks are mapped back to positions in entries, so the flags follow the caller's order.
    std::vector<bool> listed(entries.size(), false);
    for (std::size_t i = 0; i < fits; ++i)
        listed[ranked[i]] = true;
    return {text, std::move(listed)};
}

QString ListedMail::moreLine(std::size_t more)
{
    return QStringLiteral("... and %1 more PV(s) in alarm, not named here so that this mail stays small enough to be "
                          "delivered. All of them are still tracked; they are named in the next alarm mail or "
                          "reminder.\n")
        .arg(more);
}

} // namespace Pharolux
