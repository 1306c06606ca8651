// A decoded message as the cms interfaces show it: headers, items, and the
// codec's conversion errors turned into the cms exception.

#include "cmsexception.h"
#include "mapmessage.h"
#include "marshaller.h"
#include "messagedecoder.h"
#include "receivedmessage.h"
#include "testvectors.h"
#include "topic.h"

#include <gtest/gtest.h>

#include <string>

using namespace openwire;

using TestVectors::fromHex;

TEST(ReceivedMessage, MapMessageAsTheCmsInterfaceShowsIt)
{
    const std::string frame = fromHex(TestVectors::mapDispatch);
    const Marshaller marshaller(12, false);
    // The captured frame carries its size prefix.
    StructurePtr dispatch = marshaller.decodeFrame(frame.data() + 4, frame.size() - 4);
    ASSERT_TRUE(dispatch);
    // The way of a received message: the dispatch holds the message structure, the decoder turns
    // it into plain data under the default limits, and make() wraps that in the matching cms type.
    auto message = ReceivedMessage::make(MessageDecoder::decode(*dispatch->object(DispatchIndex::Message), MessageLimits()));
    // The cast only looks at the message; ownership stays with the pointer above.
    auto* map = dynamic_cast<cms::MapMessage*>(message.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getMapNames().size(), 4u);
    EXPECT_EQ(map->getString("TEXT"), "STATE");
    EXPECT_EQ(map->getString("NAME"), "epics://pv:one");
    EXPECT_EQ(map->getString("SEVERITY"), "MAJOR");
    EXPECT_EQ(map->getString("STATUS"), "HIHI_ALARM");
    EXPECT_FALSE(map->itemExists("OTHER"));
    // A missing item raises instead of giving an empty string, so itemExists() is the way to ask
    // first.
    EXPECT_THROW(map->getString("OTHER"), cms::CMSException);
    // The item is there, but its text is no number, so the conversion fails and must surface as
    // the cms exception.
    EXPECT_THROW(map->getInt("NAME"), cms::CMSException);
    EXPECT_THROW(map->getValueType("OTHER"), cms::CMSException);
    EXPECT_THROW(map->getIntProperty("none"), cms::CMSException);
    EXPECT_EQ(map->getValueType("NAME"), cms::MapMessage::STRING_TYPE);
    EXPECT_EQ(map->getCMSMessageID(), "css-43675-1797471438882-1:1:1:1:1");
    EXPECT_EQ(map->getCMSTimestamp(), 1797471439081);
    ASSERT_NE(map->getCMSDestination(), nullptr);
    EXPECT_EQ(dynamic_cast<const cms::Topic*>(map->getCMSDestination())->getTopicName(), "ALARM");
    // clone() hands over a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<cms::Message> copy(map->clone());
    EXPECT_EQ(dynamic_cast<cms::MapMessage*>(copy.get())->getString("NAME"), "epics://pv:one");
}
