// Which fields the broker sends through the marshal cache, against the
// codec's tables: a structure of every type, its fields null or 0, rides in
// a message's data structure field from a link without the cache to one
// with it. There a cached null comes as a reference (00 and the null's key),
// a plain one as a single 00.
#include "brokeruri.h"
#include "commands.h"
#include "link.h"
#include "marshaller.h"
#include "rawpublisher.h"
#include "sharedbroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace openwire;

namespace {

bool nextDispatch(Link& link, std::string& bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        Link::Frame frame;
        if (!link.nextFrame(frame, 200))
            continue;
        if (frame.data[0] == Type::MessageDispatch) {
            bytes.assign(reinterpret_cast<const char*>(frame.data), frame.size);
            return true;
        }
    }
    return false;
}

// The bytes a message's fields take after its data structure: the target
// consumer id (a cached null, so a reference) up to the dispatch's own
// redelivery counter.
std::size_t tailAfterStructure(int version)
{
    std::size_t tail = 3 + 1 + 4 + 1 + 8 + 1 + 1;
    if (version >= 2)
        tail += 1;
    if (version >= 3)
        tail += 1 + 8 + 8;
    if (version >= 10)
        tail += 1;
    return tail + 4;
}

} // namespace

class MarshalCacheFields : public testing::TestWithParam<int>
{
};

TEST_P(MarshalCacheFields, AreTheOnesTheBrokerSendsThroughTheCache)
{
    const int version = GetParam();
    const std::string broker = PharoluxTest::SharedBroker::tcpUri();
    const std::string topic = PharoluxTest::SharedBroker::uniqueName("FIELDS");
    Endpoint endpoint = BrokerUri::parse(broker).endpoints.at(0);
    endpoint.options.maxInactivityDuration = 0;
    endpoint.options.version = version;
    auto link = Link::open(endpoint, {});
    ASSERT_TRUE(link->marshaller().cacheEnabled());
    const std::string id = PharoluxTest::SharedBroker::uniqueName("ID:cache-fields");
    link->send(*Commands::connectionInfo(id, id, "", "", false));
    link->send(*Commands::sessionInfo(id, 1));
    link->send(*Commands::consumerInfo(id, 1, 1, topic, id, 32000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PharoluxTest::RawPublisher raw(broker);
    std::string bytes;
    // The null is in the cache from here on.
    raw.publishMap(topic, "first", false);
    ASSERT_TRUE(nextDispatch(*link, bytes));

    int checked = 0;
    for (int type = 2; type < 256; ++type) {
        const auto code = static_cast<std::uint8_t>(type);
        // Destinations without a name are refused by the broker; they have
        // no object fields anyway.
        if (!Marshaller::isKnownType(code, version) || (type >= Type::Queue && type <= Type::TempTopic))
            continue;
        const std::string layout = Marshaller::nullLayout(code, version);
        const std::string marker = "MARK" + std::to_string(type) + "!";
        raw.publishMap(topic, marker, false, DataStructure::create(code));
        ASSERT_TRUE(nextDispatch(*link, bytes)) << "type " << type;
        const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); };
        std::size_t p = bytes.find(marker);
        ASSERT_NE(p, std::string::npos) << "type " << type;
        p += marker.size();
        // No properties; the data structure present, of the type.
        ASSERT_EQ(u(p), 0) << "type " << type;
        ASSERT_EQ(u(p + 1), 1) << "type " << type;
        ASSERT_EQ(u(p + 2), type);
        p += 3;
        const std::size_t end = bytes.size() - tailAfterStructure(version);
        ASSERT_EQ(u(end), 0) << "type " << type << ": the target consumer id is no reference";
        const unsigned char key0 = u(end + 1), key1 = u(end + 2);
        std::string seen;
        for (char kind : layout) {
            if (kind == 'o' || kind == 'c') {
                const bool reference = u(p) == 0 && u(p + 1) == key0 && u(p + 2) == key1;
                seen += reference ? 'c' : 'o';
                p += reference ? 3 : 1;
            } else if (kind != '-') {
                seen += kind;
                p += static_cast<std::size_t>(kind - '0');
            } else {
                seen += kind;
            }
        }
        // The broker fills in a blob message's MIME type; the fields it
        // checks here come before.
        if (type != Type::BlobMessage) {
            EXPECT_EQ(p, end) << "type " << type;
        }
        EXPECT_EQ(seen, layout) << "type " << type;
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

INSTANTIATE_TEST_SUITE_P(Versions, MarshalCacheFields, testing::Values(1, 6, 12));
