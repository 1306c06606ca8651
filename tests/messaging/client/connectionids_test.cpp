// The ids of a connection: new on every link, the client id made up per link
// unless configured, and a base of its own for every connection.

#include "connectionids.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace openwire;

TEST(ConnectionIds, ANewConnectionIdOnEveryLink)
{
    ConnectionIds ids("host-1-2-3", std::string());
    EXPECT_EQ(ids.connectionId(1), "ID:host-1-2-3:1");
    EXPECT_EQ(ids.connectionId(2), "ID:host-1-2-3:2");
}

TEST(ConnectionIds, AClientIdMadeUpPerLinkUnlessConfigured)
{
    ConnectionIds madeUp("host-1-2-3", std::string());
    EXPECT_FALSE(madeUp.fixedClientId());
    EXPECT_EQ(madeUp.clientId(1), "host-1-2-3:1");
    EXPECT_EQ(madeUp.clientId(2), "host-1-2-3:2");

    ConnectionIds fixed("host-1-2-3", "pharolux");
    EXPECT_TRUE(fixed.fixedClientId());
    EXPECT_EQ(fixed.clientId(1), "pharolux");
    EXPECT_EQ(fixed.clientId(2), "pharolux");
}

TEST(ConnectionIds, EveryBaseIsNewAndNamesHostAndProcess)
{
    const std::string first = ConnectionIds::makeBase();
    const std::string second = ConnectionIds::makeBase();
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("-" + std::to_string(getpid()) + "-"), std::string::npos);
}
