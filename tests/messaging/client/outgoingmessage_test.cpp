// The messages a session makes: filled by the caller, read back as CMS reads
// them, encoded for the wire with their items and properties; received
// messages stay read-only.

#include "cmsexception.h"
#include "commands.h"
#include "destination.h"
#include "messagedecoder.h"
#include "messageencoder.h"
#include "outgoingmapmessage.h"
#include "outgoingtextmessage.h"
#include "receivedmessage.h"

#include <gtest/gtest.h>

#include <memory>

using namespace openwire;

namespace {

// Gives encode() the same producer, queue and sequence number in each test. The queue set here is
// what the received text message at the end reports as its destination.
MessageEncoder::Headers headers()
{
    MessageEncoder::Headers h;
    h.producerId = Commands::producerId("ID:c:1", 1, 1);
    h.destination = Commands::queue("q");
    h.sequence = 1;
    return h;
}

} // namespace

TEST(OutgoingMessage, AMapMessageTakesItemsAndPropertiesAndEncodesThem)
{
    OutgoingMapMessage message;
    message.setString("instance", "alpha");
    message.setInt("term", 3);
    message.setLong("sent", 1234567890123LL);
    message.setBoolean("leader", true);
    message.setDouble("load", 0.5);
    message.setBytes("raw", {1, 2});
    message.setStringProperty("origin", "pharolux");
    message.setIntProperty("version", 2);
    message.setLongProperty("since", 99);
    message.setBooleanProperty("redundant", true);

    // An item is converted when it is read: term was stored as the int 3 and is given as the text
    // "3" or as a long.
    EXPECT_EQ(message.getString("term"), "3");
    EXPECT_EQ(message.getLong("term"), 3);
    EXPECT_EQ(message.getValueType("leader"), cms::MapMessage::BOOLEAN_TYPE);
    EXPECT_EQ(message.getIntProperty("version"), 2);
    // Conversion has limits: "alpha" is no number, so reading it as an int throws, as does a name
    // that was never set. An empty name is refused when setting, for items and properties alike.
    EXPECT_THROW(message.getInt("instance"), cms::CMSException);
    EXPECT_THROW(message.getString("missing"), cms::CMSException);
    EXPECT_THROW(message.setString("", "x"), cms::CMSException);
    EXPECT_THROW(message.setIntProperty("", 1), cms::CMSException);

    // The clone is taken before instance changes to "beta" and must still say "alpha", so the two
    // share no items.
    std::unique_ptr<cms::Message> copy(message.clone());
    message.setString("instance", "beta");
    EXPECT_EQ(dynamic_cast<cms::MapMessage&>(*copy).getString("instance"), "alpha");

    // Encoding comes after the change, so the wire form carries "beta".
    const DecodedMessage decoded = MessageDecoder::decode(*message.encode(headers()), MessageLimits());
    EXPECT_EQ(decoded.kind, DecodedMessage::Kind::Map);
    // Six items were set under different names. The second setString("instance", ...) replaced its
    // value instead of adding a seventh, and the refused empty name left nothing behind.
    EXPECT_EQ(decoded.map.size(), 6u);
    EXPECT_EQ(decoded.map.get("instance", "").toString("instance"), "beta");
    // Reading term as text and as a long has not altered what is stored: it still goes out as an
    // int.
    EXPECT_EQ(decoded.map.get("term", "").type(), PrimitiveValue::Type::Int);
    EXPECT_EQ(decoded.map.get("sent", "").type(), PrimitiveValue::Type::Long);
    EXPECT_EQ(decoded.properties.size(), 4u);
    EXPECT_EQ(decoded.properties.get("origin", "").toString("origin"), "pharolux");
    EXPECT_TRUE(decoded.properties.get("redundant", "").toBoolean("redundant"));
}

TEST(OutgoingMessage, ATextMessageEncodesItsText)
{
    OutgoingTextMessage message("first");
    message.setText("second");
    EXPECT_EQ(message.getText(), "second");
    const DecodedMessage decoded = MessageDecoder::decode(*message.encode(headers()), MessageLimits());
    EXPECT_EQ(decoded.kind, DecodedMessage::Kind::Text);
    EXPECT_EQ(decoded.content, "second");
}

TEST(OutgoingMessage, TheStampOfASendIsWhatTheHeadersSay)
{
    OutgoingTextMessage message;
    EXPECT_EQ(message.getCMSMessageID(), "");
    // Each field gets a value of its own, so a getter that returned the wrong field would show.
    ProducedMessage::Stamp stamp;
    stamp.messageId = "ID:c:1:1:1:7";
    stamp.deliveryMode = cms::Message::NON_PERSISTENT;
    stamp.priority = 6;
    stamp.timestamp = 1000;
    stamp.expiration = 4000;
    message.stamp(stamp);
    EXPECT_EQ(message.getCMSMessageID(), "ID:c:1:1:1:7");
    EXPECT_EQ(message.getCMSDeliveryMode(), cms::Message::NON_PERSISTENT);
    EXPECT_EQ(message.getCMSPriority(), 6);
    EXPECT_EQ(message.getCMSTimestamp(), 1000);
    EXPECT_EQ(message.getCMSExpiration(), 4000);
}

TEST(OutgoingMessage, AReceivedMessageIsReadOnly)
{
    OutgoingMapMessage sent;
    sent.setString("k", "v");
    // A received message is made from decoded bytes, so the outgoing one is encoded and decoded
    // first.
    std::unique_ptr<cms::Message> received
        = ReceivedMessage::make(MessageDecoder::decode(*sent.encode(headers()), MessageLimits()));
    auto& map = dynamic_cast<cms::MapMessage&>(*received);
    EXPECT_EQ(map.getString("k"), "v");
    // The same setter worked on the outgoing map; here items, properties and, further down, the
    // text refuse changes.
    EXPECT_THROW(map.setString("k", "w"), cms::CMSException);
    EXPECT_THROW(map.setStringProperty("p", "w"), cms::CMSException);

    OutgoingTextMessage text("t");
    std::unique_ptr<cms::Message> receivedText
        = ReceivedMessage::make(MessageDecoder::decode(*text.encode(headers()), MessageLimits()));
    EXPECT_THROW(dynamic_cast<cms::TextMessage&>(*receivedText).setText("u"), cms::CMSException);
    EXPECT_EQ(receivedText->getCMSDestination()->getDestinationType(), cms::Destination::QUEUE);
}
