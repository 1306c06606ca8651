// The report of dropped messages: the first at once, then at most one line a
// minute with the count.

#include "dropreport.h"

#include <gtest/gtest.h>

#include <sstream>

using openwire::DropReport;
using namespace std::chrono_literals;

TEST(DropReport, FirstAtOnceThenOnceAMinuteWithTheCount)
{
    std::ostringstream out;
    DropReport report(out, 60s);
    const auto start = DropReport::Clock::now();
    report.dropped("body one", start);
    EXPECT_EQ(out.str(), "Message from the message broker dropped, the connection stays: body one "
                         "(1 message dropped since the start)\n");
    out.str("");
    report.dropped("body two", start + 1s);
    report.dropped("body three", start + 2s);
    report.tick(start + 59s);
    EXPECT_EQ(out.str(), "");
    report.tick(start + 60s);
    EXPECT_EQ(out.str(), "2 messages from the message broker dropped, the connection stays; the last: body three "
                         "(3 messages dropped since the start)\n");
    out.str("");
    report.tick(start + 200s);
    EXPECT_EQ(out.str(), "");
    // After a quiet minute the next one is told at once again.
    report.dropped("body four", start + 200s);
    EXPECT_NE(out.str().find("body four (4 messages dropped since the start)"), std::string::npos) << out.str();
    EXPECT_EQ(report.total(), 4u);
}
