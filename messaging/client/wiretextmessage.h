/*
 * Holds a text message whose body is fixed at construction, on headers shared through a const
 * pointer; setting the text goes to readOnly().
 */
#ifndef PHAROLUX_OPENWIRE_WIRETEXTMESSAGE_H
#define PHAROLUX_OPENWIRE_WIRETEXTMESSAGE_H

#include "messagebase.h"
#include "textmessage.h"

namespace openwire {

class WireTextMessage : public MessageBase<cms::TextMessage>
{
public:
    WireTextMessage(std::shared_ptr<const MessageHeaders> headers, std::string utf8Text)
        : MessageBase(std::move(headers))
        , text(std::move(utf8Text))
    {
    }
    // The copy shares the headers, duplicates only the text, and belongs to the caller.
    cms::Message* clone() const override { return new WireTextMessage(headers, text); }
    std::string getText() const override { return text; }
    void setText(const std::string&) override { readOnly(); }

private:
    std::string text;
};

} // namespace openwire

#endif
