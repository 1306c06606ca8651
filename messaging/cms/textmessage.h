#ifndef PHAROLUX_CMS_TEXTMESSAGE_H
#define PHAROLUX_CMS_TEXTMESSAGE_H

#include "message.h"

#include <string>

namespace cms {

class TextMessage : public Message
{
public:
    // Valid UTF-8; empty for a message without text.
    virtual std::string getText() const = 0;
    // In UTF-8. On a received message it raises CMSException (read-only).
    virtual void setText(const std::string& text) = 0;
};

} // namespace cms

#endif
