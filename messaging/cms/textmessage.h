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
};

} // namespace cms

#endif
