/*
 * Holds one string as the body of a text message and leaves headers and properties to the base
 * class. The text is neither checked nor converted here; encode() passes it on as it is.
 */
#ifndef PHAROLUX_OPENWIRE_OUTGOINGTEXTMESSAGE_H
#define PHAROLUX_OPENWIRE_OUTGOINGTEXTMESSAGE_H

#include "outgoingmessage.h"
#include "textmessage.h"

namespace openwire {

// A text message made by a session, to be filled and sent.
class OutgoingTextMessage : public OutgoingMessage<cms::TextMessage>
{
public:
    explicit OutgoingTextMessage(std::string utf8Text = std::string()) : text(std::move(utf8Text)) {}

    cms::Message* clone() const override
    {
        // The constructor takes the body; the stamp and the properties have to be copied
        // separately.
        auto* copy = new OutgoingTextMessage(text);
        copyHeadersTo(*copy);
        return copy;
    }
    StructurePtr encode(MessageEncoder::Headers headers) const override
    {
        return MessageEncoder::textMessage(withProperties(headers), text);
    }

    std::string getText() const override { return text; }
    void setText(const std::string& utf8Text) override { text = utf8Text; }

private:
    std::string text;
};

} // namespace openwire

#endif
