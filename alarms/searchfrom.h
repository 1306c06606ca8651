#ifndef PHAROLUX_SEARCHFROM_H
#define PHAROLUX_SEARCHFROM_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace Pharolux {

// Where a name belongs in a list in name order (the first item whose name is
// not less), searched from start on: steps that double until one passes the
// name, then a binary search between the last two. Merging a few names into
// a list of 100,000 then reads a few dozen of its names, not all of them:
// each read waits for memory that lies wherever the intake made it.
template <typename Item, typename NameOf>
std::size_t searchFrom(const std::vector<Item>& items, std::size_t start, const std::string& name, NameOf nameOf)
{
    std::size_t low = start;
    std::size_t high = start;
    for (std::size_t step = 1; high < items.size() && nameOf(items[high]) < name; step *= 2) {
        low = high + 1;
        high = low + step;
    }
    high = std::min(high, items.size());
    const auto found = std::lower_bound(items.begin() + static_cast<std::ptrdiff_t>(low),
                                        items.begin() + static_cast<std::ptrdiff_t>(high), name,
                                        [&nameOf](const Item& item, const std::string& key) {
                                            return nameOf(item) < key;
                                        });
    return static_cast<std::size_t>(found - items.begin());
}

} // namespace Pharolux

#endif
