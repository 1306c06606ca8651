#ifndef PHAROLUX_OPENWIRE_WIREMESSAGE_H
#define PHAROLUX_OPENWIRE_WIREMESSAGE_H

#include "message.h"
#include "messagebase.h"

namespace openwire {

// A message without a body of interest (plain, object, stream, blob).
class WireMessage : public MessageBase<cms::Message>
{
public:
    using MessageBase::MessageBase;
    cms::Message* clone() const override { return new WireMessage(headers); }
};

} // namespace openwire

#endif
