// Which PVs a mail names when not all of them fit, and in which order.
#include "alarmranking.h"
#include "listedmail.h"

#include <gtest/gtest.h>

#include <algorithm>

using Pharolux::AlarmRanking;
using Pharolux::AlarmStatusEntry;
using Pharolux::ListedMail;

namespace {

AlarmStatusEntry entry(const std::string& name, const std::string& severity, long triggerTime)
{
    AlarmStatusEntry alarm(name, severity, "HIHI_ALARM");
    alarm.setTriggerTime(triggerTime);
    return alarm;
}

// One line a PV, and a last line with the number left out; a mail is as
// large as its text.
QString render(const std::vector<const AlarmStatusEntry*>& listed, std::size_t more)
{
    QString text;
    for (const AlarmStatusEntry* alarm : listed)
        text += QString::fromStdString(alarm->getPVName()) + QLatin1Char('\n');
    if (more != 0)
        text += QStringLiteral("+%1\n").arg(more);
    return text;
}

std::size_t measure(const QString& text)
{
    return static_cast<std::size_t>(text.size());
}

} // namespace

TEST(AlarmRanking, TheMostSevereFirstThenTheOldestThenByName)
{
    EXPECT_GT(AlarmRanking::severityRank("UNDEFINED"), AlarmRanking::severityRank("INVALID"));
    EXPECT_GT(AlarmRanking::severityRank("INVALID"), AlarmRanking::severityRank("MAJOR"));
    EXPECT_GT(AlarmRanking::severityRank("MAJOR"), AlarmRanking::severityRank("MINOR"));
    EXPECT_GT(AlarmRanking::severityRank("MINOR"), AlarmRanking::severityRank("SOMETHING_ELSE"));
    const std::vector<AlarmStatusEntry> entries = {
        entry("a", "MINOR", 10), entry("b", "MAJOR", 30), entry("c", "MAJOR", 20),
        entry("d", "INVALID", 40), entry("e", "MAJOR", 20), entry("f", "odd", 1),
    };
    EXPECT_EQ(AlarmRanking::mostPressingFirst(entries), (std::vector<std::size_t>{3, 2, 4, 1, 0, 5}));
}

TEST(ListedMail, AMailThatFitsNamesEveryPVInTheOrderGiven)
{
    const std::vector<AlarmStatusEntry> entries = {entry("b", "MINOR", 1), entry("a", "MAJOR", 2)};
    const ListedMail::Fitted fitted = ListedMail::fit(entries, render, measure, 4);
    EXPECT_EQ(fitted.text, QStringLiteral("b\na\n"));
    EXPECT_TRUE(fitted.listed.empty());
}

TEST(ListedMail, ATooLargeMailNamesAsManyAsFitTheMostPressingFirstAndCountsTheRest)
{
    std::vector<AlarmStatusEntry> entries;
    for (int i = 0; i < 100; ++i)
        entries.push_back(entry("pv" + std::to_string(10 + i), i % 10 == 3 ? "MAJOR" : "MINOR", 1000 - i));
    // Ten MAJOR alarms, pv13 ... pv103, the oldest first (51 bytes), then the
    // oldest MINOR ones (pv109, pv108: six bytes each); the count line takes four.
    const ListedMail::Fitted fitted = ListedMail::fit(entries, render, measure, 64);
    EXPECT_EQ(fitted.text.toStdString(), "pv103\npv93\npv83\npv73\npv63\npv53\npv43\npv33\npv23\npv13\npv109\n+89\n");
    ASSERT_EQ(fitted.listed.size(), 100u);
    EXPECT_EQ(std::count(fitted.listed.begin(), fitted.listed.end(), true), 11);
    EXPECT_TRUE(fitted.listed[93]);
    EXPECT_TRUE(fitted.listed[99]);
    EXPECT_FALSE(fitted.listed[98]);

    // Not even one fits: the mail without a name, whose refusal says why.
    const ListedMail::Fitted none = ListedMail::fit(entries, render, measure, 2);
    EXPECT_EQ(none.text.toStdString(), "+100\n");
    EXPECT_EQ(std::count(none.listed.begin(), none.listed.end(), true), 0);
}
