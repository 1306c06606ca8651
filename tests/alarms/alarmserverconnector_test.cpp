/*
 * Pins down how reports of alarm severity change a connector's status map, when its constructor
 * refuses its options, and how a status entry prints, compares, copies and moves. The connectors
 * are built with the status map alone. The severity test sends its reports through one connector
 * in a fixed order, so each expected map builds on the steps before it. Trigger times are set by
 * hand, which keeps the real clock out of the results.
 */
#include "alarmserverconnector.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <stdexcept>
#include <utility>

using Pharolux::AlarmServerConnector;
using Pharolux::AlarmStatusEntry;

namespace {

// One line for each entry, in the order in which the map holds the names, so that an expected map
// can be written as a plain string and a mismatch shows the whole map.
std::string render(const std::map<std::string, AlarmStatusEntry>& map)
{
    std::ostringstream text;
    for (const auto& [name, entry] : map)
        text << entry << '\n';
    return text.str();
}

// The time is set after construction, so that two reports can be put into the same second or into
// different ones at will.
AlarmStatusEntry at(long time, const std::string& pv, const std::string& severity, const std::string& status)
{
    AlarmStatusEntry entry(pv, severity, status);
    entry.setTriggerTime(time);
    return entry;
}

} // namespace

TEST(AlarmStatusMap, FollowsTheSeverityRules)
{
    struct Step
    {
        AlarmStatusEntry report;
        std::string expectedMap;
        // LONG_MIN as long as no alarm has started an episode.
        long expectedFirstAlarmTime;
    };
    const Step steps[] = {
        // Acknowledgements and OKs of unknown PVs change nothing, not even the episode.
        {at(90, "B", "OK", "NO_ALARM"), "", LONG_MIN},
        {at(90, "B", "MAJOR_ACK", "HIHI"), "", LONG_MIN},
        // A new alarm is stored and starts the episode.
        {at(100, "A", "MAJOR", "HIHI"), "PV: A  Severity: MAJOR  Status: HIHI  Time: 100\n", 100},
        // Within the same second the first report stays.
        {at(100, "A", "MINOR", "HIGH"), "PV: A  Severity: MAJOR  Status: HIHI  Time: 100\n", 100},
        // A later report takes severity and status; the trigger time stays.
        {at(101, "A", "MINOR", "HIGH"), "PV: A  Severity: MINOR  Status: HIGH  Time: 100\n", 100},
        // Short severities other than "OK", the empty one and lower-case "ok" are alarms.
        {at(102, "C", "", "x"),
         "PV: A  Severity: MINOR  Status: HIGH  Time: 100\n"
         "PV: C  Severity:   Status: x  Time: 102\n",
         100},
        {at(103, "D", "ok", "y"),
         "PV: A  Severity: MINOR  Status: HIGH  Time: 100\n"
         "PV: C  Severity:   Status: x  Time: 102\n"
         "PV: D  Severity: ok  Status: y  Time: 103\n",
         100},
        {at(104, "C", "OK", "NO_ALARM"),
         "PV: A  Severity: MINOR  Status: HIGH  Time: 100\n"
         "PV: D  Severity: ok  Status: y  Time: 103\n",
         100},
        // "OK_ACK" ends in "_ACK": acknowledged.
        {at(105, "D", "OK_ACK", "NO_ALARM"), "PV: A  Severity: MINOR  Status: HIGH  Time: 100\n", 100},
        {at(106, "A", "MINOR_ACK", "HIGH"), "", 100},
    };

    // One connector serves all steps: the MINOR report of second 100 is ignored because the MAJOR
    // one of that second stands already, while the same report at 101 goes through.
    AlarmServerConnector connector(false, false, AlarmServerConnector::Parts::StatusMapOnly);
    EXPECT_EQ(connector.getFirstAlarmTime(), LONG_MIN);
    int index = 0;
    for (const Step& step : steps) {
        connector.notifyStatusChange(step.report);
        const auto map = connector.getStatusMapCopy();
        EXPECT_EQ(render(map), step.expectedMap) << "step " << index;
        EXPECT_EQ(connector.getNumberOfAlarms(), map.size()) << "step " << index;
        // The episode outlives the last entry: only the watcher ends it.
        EXPECT_EQ(connector.getFirstAlarmTime(), step.expectedFirstAlarmTime) << "step " << index;
        ++index;
    }
}

// No alarm means exactly "OK" or an ending in "_ACK": "ACK" lacks the underscore, and "_ACKX" has
// the letters but does not end in them.
TEST(AlarmStatusMap, SeverityStrings)
{
    AlarmServerConnector connector(false, false, AlarmServerConnector::Parts::StatusMapOnly);
    const std::pair<std::string, bool> cases[] = {
        {"OK", true},     {"MAJOR_ACK", true}, {"_ACK", true},  {"OK_ACK", true},   {"ok", false},
        {"", false},      {"ACK", false},      {"MAJOR", false}, {"_ACKX", false}, {"INVALID", false},
    };
    for (const auto& [severity, noAlarm] : cases)
        EXPECT_EQ(connector.checkSeverityString(severity), noAlarm) << '"' << severity << '"';
}

TEST(AlarmStatusMap, BeedoOnlyInDesktopMode)
{
    using Parts = AlarmServerConnector::Parts;
    // A plain try block instead of a throw assertion, because the text of the exception is
    // compared too. FAIL() leaves the test if the constructor returns.
    try {
        AlarmServerConnector connector(false, true, Parts::StatusMapOnly);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "The \"beedo\" optoacoustic alarm can only be used in desktop mode!");
    }
    EXPECT_NO_THROW(AlarmServerConnector(true, true, Parts::StatusMapOnly));
    EXPECT_NO_THROW(AlarmServerConnector(true, false, Parts::StatusMapOnly));
}

TEST(AlarmStatusEntry, RendersOnOneLine)
{
    AlarmStatusEntry entry = at(-5, "epics:pv", "MAJOR", "HIHI");
    std::ostringstream text;
    text << entry;
    EXPECT_EQ(text.str(), "PV: epics:pv  Severity: MAJOR  Status: HIHI  Time: -5");
    const AlarmStatusEntry copy = entry;
    EXPECT_TRUE(copy == entry);
    // The flag takes part in the comparison, and setting it on the original must not reach the
    // copy made before.
    entry.setDesktopNotificationSent(true);
    EXPECT_FALSE(copy == entry);
}

TEST(AlarmStatusEntry, MovedFromIsEmptyButUsable)
{
    AlarmStatusEntry entry = at(-5, "epics:pv", "MAJOR", "HIHI");
    entry.setEmailNotificationSent(true);
    const AlarmStatusEntry copy = entry;
    EXPECT_TRUE(copy.sharesTextsWith(entry));

    AlarmStatusEntry moved = std::move(entry);
    EXPECT_TRUE(moved == copy);
    // The move hands the texts on instead of duplicating them, so the new owner still shares them
    // with the earlier copy.
    EXPECT_TRUE(moved.sharesTextsWith(copy));
    EXPECT_EQ(entry.getPVName(), "");
    EXPECT_FALSE(entry.sharesTextsWith(copy));

    // The empty entry may be copied, assigned and given new texts.
    AlarmStatusEntry again = entry;
    EXPECT_EQ(again.getSeverity(), "");
    entry.setSeverity("MINOR");
    EXPECT_EQ(entry.getSeverity(), "MINOR");
    entry = std::move(moved);
    EXPECT_TRUE(entry == copy);
    EXPECT_EQ(moved.getStatus(), "");

    // A report with other texts of the same PV is equal in name only.
    const AlarmStatusEntry other = at(-4, "epics:pv", "MAJOR", "HIHI");
    // Sharing is about the same stored texts, not equal ones: PV, severity and status match here
    // word for word, but they were built separately.
    EXPECT_FALSE(other.sharesTextsWith(copy));
}
