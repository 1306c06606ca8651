// Destination options in a destination's name, as ActiveMQ's clients take them.

#include "cmsexception.h"
#include "destinationname.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// The text of the CMSException that parsing raises; empty when none.
std::string refusal(const std::string& text)
{
    try {
        // The parsed name is thrown away, since only a refusal matters here. An exception that is
        // not a CMSException is not caught and fails the calling test.
        DestinationName::parse(text);
    } catch (const cms::CMSException& exception) {
        return exception.getMessage();
    }
    // An accepted text gives an empty string, in which find() returns npos, so the EXPECT_NE
    // checks below also fail when nothing is thrown.
    return std::string();
}

} // namespace

TEST(DestinationName, APlainNameHasTheDefaults)
{
    const DestinationName name = DestinationName::parse("pharolux.leadership");
    EXPECT_EQ(name.physicalName(), "pharolux.leadership");
    EXPECT_FALSE(name.consumerOptions().exclusive);
    // 0 stands for a prefetch size that was not given: parsing refuses an explicit 0.
    EXPECT_EQ(name.consumerOptions().prefetchSize, 0);
    EXPECT_EQ(name.consumerOptions().priority, 0);
}

TEST(DestinationName, TheOptionsLeaveTheNameAndGoToTheConsumers)
{
    const DestinationName name
        = DestinationName::parse("LEAD?consumer.exclusive=true&consumer.prefetchSize=1&consumer.priority=5");
    EXPECT_EQ(name.physicalName(), "LEAD");
    EXPECT_TRUE(name.consumerOptions().exclusive);
    EXPECT_EQ(name.consumerOptions().prefetchSize, 1);
    EXPECT_EQ(name.consumerOptions().priority, 5);
    EXPECT_FALSE(DestinationName::parse("LEAD?consumer.exclusive=false").consumerOptions().exclusive);
}

TEST(DestinationName, AnUnknownOptionOrABadValueIsNamed)
{
    // The quotes are part of the search, so the message has to give the option exactly as written,
    // here without its last letter.
    EXPECT_NE(refusal("LEAD?consumer.exclusiv=true").find("'consumer.exclusiv'"), std::string::npos);
    EXPECT_NE(refusal("LEAD?consumer.retroactive=true").find("'consumer.retroactive'"), std::string::npos);
    EXPECT_NE(refusal("LEAD?consumer.exclusive=yes").find("'consumer.exclusive'"), std::string::npos);
    EXPECT_NE(refusal("LEAD?consumer.prefetchSize=0").find("'consumer.prefetchSize'"), std::string::npos);
    EXPECT_NE(refusal("LEAD?consumer.prefetchSize=x").find("'consumer.prefetchSize'"), std::string::npos);
    // 128 is the first priority too high; the last check of this test takes 127.
    EXPECT_NE(refusal("LEAD?consumer.priority=128").find("'consumer.priority'"), std::string::npos);
    EXPECT_NE(refusal("LEAD?consumer.priority").find("'consumer.priority'"), std::string::npos);
    EXPECT_NE(refusal("?consumer.priority=1").find("name"), std::string::npos);
    // The trailing & leaves an empty option behind it, which is accepted.
    EXPECT_EQ(refusal("LEAD?consumer.priority=127&"), "");
}
