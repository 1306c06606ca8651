// The dispatch intake on a captured dispatch: a message taken, one over a
// limit dropped alone and told of, the head of an oversized frame, and a
// frame whose head does not decode.

#include "dispatchintake.h"
#include "mapmessage.h"
#include "marshaller.h"
#include "protocolerror.h"
#include "sessioncore.h"
#include "testvectors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace openwire;
using namespace std::chrono_literals;

namespace {

// Owns the bytes that its frames point into, so a Captured has to outlive each frame made from it.
struct Captured
{
    // Without its size prefix.
    std::string bytes = TestVectors::fromHex(TestVectors::mapDispatch).substr(4);

    // Describes a dispatch that arrived complete: size, the bytes at hand, equals fullSize, the
    // bytes the sender announced. The tests of oversized frames start from this one and then make
    // the two differ.
    Link::Frame whole() const
    {
        Link::Frame frame;
        frame.data = reinterpret_cast<const unsigned char*>(bytes.data());
        frame.size = bytes.size();
        frame.fullSize = bytes.size();
        return frame;
    }
};

} // namespace

TEST(DispatchIntake, TakesTheMessageForItsConsumer)
{
    std::ostringstream log;
    DispatchIntake intake(log, 1min);
    const Marshaller wire(12, false);
    const Captured captured;
    StructurePtr consumerId;
    Delivery delivery;
    // The frame limit of 1 << 20 (1048576 bytes) is far above the captured frame, so neither limit
    // interferes. The 7 is a generation that take() only has to hand back in the delivery.
    ASSERT_TRUE(intake.take(wire, MessageLimits(), 1 << 20, 7, captured.whole(), consumerId, delivery));
    ASSERT_TRUE(consumerId);
    EXPECT_EQ(consumerId->type, Type::ConsumerId);
    EXPECT_EQ(delivery.generation, 7u);
    EXPECT_TRUE(delivery.destination);
    EXPECT_TRUE(delivery.messageId);
    // The cost has to be more than the bytes on the wire; a cost equal to the frame size would
    // fail here.
    EXPECT_GT(delivery.cost, captured.bytes.size());
    auto* map = dynamic_cast<cms::MapMessage*>(delivery.message.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getString("NAME"), "epics://pv:one");
    EXPECT_EQ(intake.dropped(), 0u);
    EXPECT_EQ(log.str(), "");
}

TEST(DispatchIntake, AMessageOverItsLimitIsDroppedAloneAndToldOf)
{
    std::ostringstream log;
    DispatchIntake intake(log, 1min);
    const Marshaller wire(12, false);
    const Captured captured;
    MessageLimits limits;
    // Only the body limit is made small. The frame limit passed to take() stays at 1 << 20, so the
    // drop comes from the message's own limits and not from the frame's size.
    limits.maxBodySize = 16;
    StructurePtr consumerId;
    Delivery delivery;
    // A drop is no failure of the stream: take() still returns true and fills in the consumer and
    // the message id, and only the message itself is left empty.
    ASSERT_TRUE(intake.take(wire, limits, 1 << 20, 3, captured.whole(), consumerId, delivery));
    // Still for its consumer, to be acknowledged in its turn.
    ASSERT_TRUE(consumerId);
    EXPECT_TRUE(delivery.messageId);
    EXPECT_FALSE(delivery.message);
    EXPECT_EQ(delivery.generation, 3u);
    EXPECT_EQ(intake.dropped(), 1u);
    EXPECT_NE(log.str().find("Message from the message broker dropped, the connection stays: "), std::string::npos)
        << log.str();

    // The next one within the minute is counted and told of later.
    log.str("");
    Delivery again;
    ASSERT_TRUE(intake.take(wire, limits, 1 << 20, 3, captured.whole(), consumerId, again));
    EXPECT_EQ(log.str(), "");
    // A time two minutes ahead stands in for waiting, so the one-minute interval is over and the
    // second drop, held back until now, is written with the total of 2.
    intake.tick(DispatchIntake::Clock::now() + 2min);
    EXPECT_NE(log.str().find("exceeds the limit of 16 bytes"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("(2 messages dropped since the start)"), std::string::npos) << log.str();
}

TEST(DispatchIntake, AFrameOverItsLimitIsRoutedByItsHead)
{
    std::ostringstream log;
    DispatchIntake intake(log, 1min);
    const Marshaller wire(12, false);
    const Captured captured;
    Link::Frame head = captured.whole();
    head.whole = false;
    // The announced size decides, not the bytes at hand: 5000000 is over the 1000 passed below,
    // and it is also the size named in the log.
    head.fullSize = 5000000;
    StructurePtr consumerId;
    Delivery delivery;
    ASSERT_TRUE(intake.take(wire, MessageLimits(), 1000, 1, head, consumerId, delivery));
    ASSERT_TRUE(consumerId);
    EXPECT_EQ(consumerId->type, Type::ConsumerId);
    EXPECT_TRUE(delivery.messageId);
    EXPECT_FALSE(delivery.message);
    EXPECT_NE(log.str().find("message of 5000000 bytes exceeds the limit of 1000 bytes"), std::string::npos)
        << log.str();
}

TEST(DispatchIntake, AHeadThatDoesNotDecodeBreaksTheStream)
{
    std::ostringstream log;
    DispatchIntake intake(log, 1min);
    const Marshaller wire(12, false);
    const Captured captured;
    Link::Frame head = captured.whole();
    head.whole = false;
    // Twelve bytes end before the head is complete, so no consumer can be found to route the drop
    // to.
    head.size = 12;
    head.fullSize = 5000000;
    StructurePtr consumerId;
    Delivery delivery;
    try {
        intake.take(wire, MessageLimits(), 1000, 1, head, consumerId, delivery);
        FAIL() << "a dispatch without a head was taken";
    } catch (ProtocolError& error) {
        EXPECT_NE(std::string(error.what()).find("and its head does not decode"), std::string::npos) << error.what();
    }
    // The broken stream is raised as an exception and is not counted as a dropped message.
    EXPECT_EQ(intake.dropped(), 0u);
}
