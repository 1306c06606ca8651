/*
 * Holds a received bytes message as shared headers and a body of its own. The body is set once in
 * the constructor and given out by copy, so a caller may change what it gets.
 */
#ifndef PHAROLUX_OPENWIRE_WIREBYTESMESSAGE_H
#define PHAROLUX_OPENWIRE_WIREBYTESMESSAGE_H

#include "bytesmessage.h"
#include "messagebase.h"

namespace openwire {

class WireBytesMessage : public MessageBase<cms::BytesMessage>
{
public:
    WireBytesMessage(std::shared_ptr<const MessageHeaders> headers, std::string body)
        : MessageBase(std::move(headers))
        , body(std::move(body))
    {
    }
    // The clone shares the immutable headers but copies the body bytes.
    cms::Message* clone() const override { return new WireBytesMessage(headers, body); }
    int getBodyLength() const override { return static_cast<int>(body.size()); }
    std::vector<unsigned char> getBodyBytes() const override
    {
        return std::vector<unsigned char>(body.begin(), body.end());
    }

private:
    std::string body;
};

} // namespace openwire

#endif
