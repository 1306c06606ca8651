#ifndef PHAROLUX_CMS_MESSAGELISTENER_H
#define PHAROLUX_CMS_MESSAGELISTENER_H

namespace cms {

class Message;

// Receives the messages of a consumer, one at a time, on the session's
// delivery thread. The message belongs to the caller and is valid only during
// the call.
class MessageListener
{
public:
    virtual ~MessageListener() {}
    virtual void onMessage(const Message* message) = 0;
};

} // namespace cms

#endif
