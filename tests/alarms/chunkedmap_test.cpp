#include "chunkedmap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace Pharolux {
namespace {

std::string name(unsigned int n)
{
    // Long enough that the names live outside the string objects, as PV names do.
    return "DET:SECTOR:HV:CHANNEL" + std::to_string(100000 + n) + ":VMON";
}

void expectSame(const ChunkedMap<int>& map, const std::map<std::string, int>& reference)
{
    ASSERT_EQ(map.size(), reference.size());
    ASSERT_EQ(map.empty(), reference.empty());
    auto expected = reference.begin();
    for (const auto& [key, value] : map) {
        ASSERT_NE(expected, reference.end());
        ASSERT_EQ(key, expected->first);
        ASSERT_EQ(value, expected->second);
        ++expected;
    }
    EXPECT_EQ(expected, reference.end());
}

// Names 0 to count - 1 placed at the end, as they come in name order.
void fillInOrder(ChunkedMap<int>& map, std::map<std::string, int>& reference, unsigned int count)
{
    for (unsigned int n = 0; n < count; ++n) {
        map.emplace_hint(map.end(), name(n), static_cast<int>(n));
        reference.emplace(name(n), static_cast<int>(n));
    }
}

// Random insertions, erasures and searches against std::map, through the
// growth of many runs, their splitting and their joining as the map shrinks.
TEST(ChunkedMap, KeepsNameOrderThroughInsertionsAndErasures)
{
    struct Case
    {
        const char* what;
        unsigned int names;
        unsigned int steps;
        int insertPercent; // of the steps; the others erase or look up
    };
    const std::vector<Case> cases = {
        {"growing", 20000, 60000, 80},
        {"steady", 3000, 60000, 50},
        {"shrinking", 20000, 60000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(42);
        ChunkedMap<int> map;
        std::map<std::string, int> reference;
        std::map<std::string, const int*> addresses; // values never move while they stand
        for (unsigned int step = 0; step < c.steps; ++step) {
            const std::string key = name(random() % c.names);
            const int roll = static_cast<int>(random() % 100);
            if (roll < c.insertPercent) {
                const int value = static_cast<int>(step);
                switch (step % 3) {
                case 0: { // with the right hint, as the intake places a new PV
                    const auto at = map.lower_bound(key);
                    const auto placed = map.emplace_hint(at, key, value);
                    ASSERT_EQ(placed->first, key);
                    reference.emplace(key, value);
                    ASSERT_EQ(placed->second, reference.at(key));
                    break;
                }
                case 1: { // with a wrong one
                    const auto placed = map.emplace_hint(map.begin(), key, value);
                    ASSERT_EQ(placed->first, key);
                    reference.emplace(key, value);
                    break;
                }
                default:
                    ASSERT_EQ(map.insert_or_assign(key, value)->second, value);
                    reference.insert_or_assign(key, value);
                }
                addresses.emplace(key, &map.find(key)->second);
            } else if (roll < c.insertPercent + (100 - c.insertPercent) * 3 / 4) {
                const auto found = map.find(key);
                const auto expected = reference.find(key);
                ASSERT_EQ(found == map.end(), expected == reference.end());
                if (expected == reference.end())
                    continue;
                const auto next = map.erase(found);
                const auto expectedNext = reference.erase(expected);
                ASSERT_EQ(next == map.end(), expectedNext == reference.end());
                if (expectedNext != reference.end()) {
                    ASSERT_EQ(next->first, expectedNext->first);
                }
                addresses.erase(key);
            } else {
                const auto found = map.lower_bound(key);
                const auto expected = reference.lower_bound(key);
                ASSERT_EQ(found == map.end(), expected == reference.end());
                if (expected != reference.end()) {
                    ASSERT_EQ(found->first, expected->first);
                }
            }
        }
        expectSame(map, reference);
        for (const auto& [key, address] : addresses)
            ASSERT_EQ(&map.find(key)->second, address) << key;
    }
}

TEST(ChunkedMap, WalksNamesThatCameInOrderAndEmptiesFully)
{
    ChunkedMap<int> map;
    std::map<std::string, int> reference;
    fillInOrder(map, reference, 5000);
    expectSame(map, reference);
    // Erased from the front as a walk erases: each erasure returns the next.
    auto at = map.begin();
    for (unsigned int n = 0; n < 5000; ++n) {
        ASSERT_EQ(at->first, name(n));
        at = map.erase(at);
    }
    EXPECT_EQ(at, map.end());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_EQ(map.lower_bound(name(1)), map.end());
}

// Names erased so that a run that has grown short is joined with the one
// before it (the one after it being long), and later with the one after it:
// each erasure returns the name that followed.
TEST(ChunkedMap, ErasingReturnsTheNextNameAcrossJoinedRuns)
{
    ChunkedMap<int> map;
    std::map<std::string, int> reference;
    fillInOrder(map, reference, 400);
    std::vector<unsigned int> order;
    for (unsigned int n = 0; n < 118; ++n) // the first run, down to a few
        order.push_back(n);
    for (unsigned int n = 140; n < 240; ++n) // the second, from its middle
        order.push_back(n);
    for (unsigned int n = 399; n >= 240; --n) // the rest from the back
        order.push_back(n);
    for (unsigned int n : order) {
        const auto next = map.erase(map.find(name(n)));
        const auto expected = reference.erase(reference.find(name(n)));
        ASSERT_EQ(next == map.end(), expected == reference.end()) << n;
        if (expected != reference.end()) {
            ASSERT_EQ(next->first, expected->first) << n;
        }
    }
    expectSame(map, reference);
}

} // namespace
} // namespace Pharolux
