#ifndef PHAROLUX_CHUNKEDMAP_H
#define PHAROLUX_CHUNKEDMAP_H

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Pharolux {

// A map from names to values in name order, made for walks over a hundred
// thousand entries. Each entry lives in a node of its own, as in std::map, so
// references to a value stay good until it is erased; but the nodes are
// listed in short sorted runs of pointers instead of a tree. A walk reads the
// runs in sequence and fetches the nodes some way ahead of itself, so that
// many nodes are on their way from memory at once: in a tree the next node is
// known only once this one has been read, and a walk in fresh memory waits for
// every node in turn.
//
// Unlike std::map's, an iterator is a position: any insertion or erasure
// makes every iterator invalid except the one returned.
template <typename Value>
class ChunkedMap
{
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<const std::string, Value>;
    using size_type = std::size_t;

private:
    using Run = std::vector<std::unique_ptr<value_type>>;

public:
    template <bool Const>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = typename ChunkedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        Iterator() = default;
        // Every iterator converts to its const kind.
        template <bool OtherConst, typename = std::enable_if_t<Const && !OtherConst>>
        Iterator(const Iterator<OtherConst>& other)
            : map(other.map)
            , run(other.run)
            , index(other.index)
        {
        }

        reference operator*() const { return *map->runs[run][index]; }
        pointer operator->() const { return map->runs[run][index].get(); }

        Iterator& operator++()
        {
            if (++index == map->runs[run].size()) {
                ++run;
                index = 0;
            }
            map->fetch(run, index + fetchDistance);
            return *this;
        }

        // The node so many places ahead, if it is in this run or the next;
        // for a walk that wants to fetch what a node points to.
        pointer ahead(std::size_t places) const { return map->nodeAt(run, index + places); }

        friend bool operator==(const Iterator& a, const Iterator& b) { return a.run == b.run && a.index == b.index; }
        friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

    private:
        friend class ChunkedMap;
        template <bool>
        friend class Iterator;
        using Map = std::conditional_t<Const, const ChunkedMap, ChunkedMap>;
        Iterator(Map* map, std::size_t run, std::size_t index)
            : map(map)
            , run(run)
            , index(index)
        {
        }

        Map* map = nullptr;
        std::size_t run = 0;
        std::size_t index = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    ChunkedMap() = default;
    ChunkedMap(const ChunkedMap&) = delete;
    ChunkedMap& operator=(const ChunkedMap&) = delete;

    iterator begin() { return at(0, 0); }
    iterator end() { return {this, runs.size(), 0}; }
    const_iterator begin() const { return at(0, 0); }
    const_iterator end() const { return {this, runs.size(), 0}; }

    size_type size() const { return count; }
    bool empty() const { return count == 0; }

    void clear()
    {
        runs.clear();
        count = 0;
    }

    // The first entry whose name is not less than the key.
    iterator lower_bound(const std::string& key)
    {
        const auto run = std::partition_point(runs.begin(), runs.end(),
                                              [&](const Run& each) { return each.back()->first < key; });
        if (run == runs.end())
            return end();
        const auto node = std::partition_point(run->begin(), run->end(),
                                               [&](const std::unique_ptr<value_type>& each) { return each->first < key; });
        return {this, static_cast<std::size_t>(run - runs.begin()), static_cast<std::size_t>(node - run->begin())};
    }

    iterator find(const std::string& key)
    {
        const iterator found = lower_bound(key);
        return found != end() && found->first == key ? found : end();
    }

    // Inserts before the hint when that keeps the order, otherwise where the
    // key belongs; an entry already there is kept and returned.
    template <typename... Args>
    iterator emplace_hint(iterator hint, const std::string& key, Args&&... args)
    {
        if (!fitsBefore(hint, key))
            hint = lower_bound(key);
        if (hint != end() && hint->first == key)
            return hint;
        return insertBefore(hint, std::make_unique<value_type>(std::piecewise_construct, std::forward_as_tuple(key),
                                                               std::forward_as_tuple(std::forward<Args>(args)...)));
    }

    template <typename V>
    iterator insert_or_assign(const std::string& key, V&& value)
    {
        const iterator found = lower_bound(key);
        if (found != end() && found->first == key) {
            found->second = std::forward<V>(value);
            return found;
        }
        return insertBefore(found, std::make_unique<value_type>(key, std::forward<V>(value)));
    }

    // Returns the entry that followed the one erased.
    iterator erase(iterator position)
    {
        std::size_t run = position.run;
        std::size_t index = position.index;
        runs[run].erase(runs[run].begin() + static_cast<std::ptrdiff_t>(index));
        --count;
        if (runs[run].empty()) {
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(run));
            return at(run, 0);
        }
        // Runs that erasures left short are joined, so that a map that
        // shrank is not a long list of nearly empty runs.
        if (runs[run].size() < longestRun / 4) {
            if (run + 1 < runs.size() && runs[run].size() + runs[run + 1].size() <= longestRun / 2) {
                join(run);
            } else if (run > 0 && runs[run - 1].size() + runs[run].size() <= longestRun / 2) {
                index += runs[run - 1].size();
                --run;
                join(run);
            }
        }
        return at(run, index);
    }

private:
    // A run is split in two when it outgrows this; short enough that an
    // insertion moves little, long enough that a walk reads long stretches.
    static constexpr std::size_t longestRun = 128;
    // How far ahead of a walk nodes are fetched: enough to cover the time
    // memory takes to answer while the walk does little with each node.
    static constexpr std::size_t fetchDistance = 16;

    // A position, moved on to the next run when it is past the end of its own.
    template <typename Self>
    static auto atIn(Self* self, std::size_t run, std::size_t index)
    {
        if (run < self->runs.size() && index == self->runs[run].size()) {
            ++run;
            index = 0;
        }
        return Iterator<std::is_const_v<Self>>(self, run, index);
    }
    iterator at(std::size_t run, std::size_t index) { return atIn(this, run, index); }
    const_iterator at(std::size_t run, std::size_t index) const { return atIn(this, run, index); }

    value_type* nodeAt(std::size_t run, std::size_t index) const
    {
        if (run >= runs.size())
            return nullptr;
        if (index >= runs[run].size()) {
            index -= runs[run].size();
            if (++run >= runs.size() || index >= runs[run].size())
                return nullptr;
        }
        return runs[run][index].get();
    }

    void fetch(std::size_t run, std::size_t index) const
    {
        if (const value_type* node = nodeAt(run, index)) {
            // The value's first and last bytes: a node spans two or three
            // cache lines, and a walk reads the value, not the name.
            const char* value = reinterpret_cast<const char*>(&node->second);
            __builtin_prefetch(value);
            __builtin_prefetch(value + sizeof(Value) - 1);
        }
    }

    bool fitsBefore(const iterator& hint, const std::string& key)
    {
        const bool valid = hint.map == this
            && (hint.run < runs.size() ? hint.index < runs[hint.run].size() : hint.run == runs.size() && hint.index == 0);
        if (!valid)
            return false;
        if (hint != end() && !(key <= hint->first))
            return false;
        if (hint == begin())
            return true;
        const value_type* before =
            hint.index > 0 ? runs[hint.run][hint.index - 1].get() : runs[hint.run - 1].back().get();
        return before->first < key;
    }

    iterator insertBefore(iterator position, std::unique_ptr<value_type> node)
    {
        ++count;
        if (runs.empty()) {
            runs.emplace_back();
            runs.back().reserve(longestRun);
            runs.back().push_back(std::move(node));
            return begin();
        }
        std::size_t run = position.run;
        std::size_t index = position.index;
        if (run == runs.size()) {
            // At the very end: after the last node of the last run.
            --run;
            index = runs[run].size();
        }
        if (runs[run].size() < longestRun) {
            runs[run].insert(runs[run].begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
            return {this, run, index};
        }
        // A full run: names that come in order start a run of their own,
        // others split it in halves.
        const std::size_t keep = index == runs[run].size() ? runs[run].size() : runs[run].size() / 2;
        Run upper;
        upper.reserve(longestRun);
        upper.insert(upper.end(), std::make_move_iterator(runs[run].begin() + static_cast<std::ptrdiff_t>(keep)),
                     std::make_move_iterator(runs[run].end()));
        runs[run].erase(runs[run].begin() + static_cast<std::ptrdiff_t>(keep), runs[run].end());
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(run) + 1, std::move(upper));
        if (index >= keep) {
            ++run;
            index -= keep;
        }
        runs[run].insert(runs[run].begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
        return {this, run, index};
    }

    // Moves the next run's nodes to the end of this one.
    void join(std::size_t run)
    {
        Run& next = runs[run + 1];
        runs[run].insert(runs[run].end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(run) + 1);
    }

    std::vector<Run> runs; // never an empty one
    size_type count = 0;
};

} // namespace Pharolux

#endif
