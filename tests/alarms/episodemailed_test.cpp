// The PVs mailed in an episode: against a std::set of names, with lists of
// the map's own reports (the same texts) and of other reports of the same PVs.
#include "episodemailed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using Pharolux::AlarmStatusEntry;
using Pharolux::EpisodeMailed;
using Pharolux::MailOutlet;

namespace {

std::string pv(int n)
{
    return "DET:SECTOR:HV:CHANNEL" + std::to_string(100000 + n) + ":VMON";
}

} // namespace

TEST(EpisodeMailed, KeepsEveryNameMailedOnceInNameOrder)
{
    // The reports as the map holds them: lists made from it share their texts.
    std::vector<AlarmStatusEntry> reports;
    for (int n = 0; n < 3000; ++n)
        reports.emplace_back(pv(n), "MAJOR", "HIHI");

    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        EpisodeMailed mailed;
        std::set<std::string> expected;
        // Lists from one PV to all of them, some of the map's reports, some of
        // later reports of the same PVs (other texts, equal names).
        for (const int size : {1, 2500, 7, 3000, 0, 40, 900, 1}) {
            std::vector<int> picked(reports.size());
            for (std::size_t i = 0; i < picked.size(); ++i)
                picked[i] = static_cast<int>(i);
            std::shuffle(picked.begin(), picked.end(), random);
            picked.resize(static_cast<std::size_t>(size));
            std::sort(picked.begin(), picked.end());
            std::vector<MailOutlet::Waiting> list;
            bool fresh = false;
            for (const int n : picked) {
                if (random() % 3 == 0)
                    list.push_back({AlarmStatusEntry(pv(n), "MINOR", "HIGH"), 0, 0});
                else
                    list.push_back({reports[static_cast<std::size_t>(n)], 0, 0});
                fresh = expected.insert(pv(n)).second || fresh;
            }
            EXPECT_EQ(mailed.add(std::move(list)), fresh) << size;
            EXPECT_EQ(mailed.names(), std::vector<std::string>(expected.begin(), expected.end())) << size;
        }
        // The map's reports are untouched by the lists that came and went.
        EXPECT_EQ(reports[17].getPVName(), pv(17));
    }
}

TEST(EpisodeMailed, NamesAloneInAnyOrderAndSwapping)
{
    EpisodeMailed mailed;
    EXPECT_TRUE(mailed.empty());
    mailed.addNames({"det:c", "det:a", "det:c", "det:b"});
    mailed.add({{AlarmStatusEntry("det:b", "MAJOR", "HIHI"), 0, 1}, {AlarmStatusEntry("det:d", "MAJOR", "HIHI"), 0, 2}});
    mailed.addNames({});
    EXPECT_EQ(mailed.names(), (std::vector<std::string>{"det:a", "det:b", "det:c", "det:d"}));

    EpisodeMailed taken;
    taken.swap(mailed);
    EXPECT_TRUE(mailed.empty());
    EXPECT_EQ(taken.names().size(), 4u);
}
