#ifndef PHAROLUX_CMS_TRANSPORTLISTENER_H
#define PHAROLUX_CMS_TRANSPORTLISTENER_H

namespace cms {

// Told when the link to the broker goes down and, under failover, when it is
// back with every session and consumer restored. An interruption that is not
// followed by a resumption ends in the connection's ExceptionListener. Not
// part of CMS itself (ActiveMQ-CPP has the like on its own connection class).
// Called on the connection's reader thread; must not block for long.
class TransportListener
{
public:
    virtual ~TransportListener() {}
    virtual void transportInterrupted() = 0;
    virtual void transportResumed() = 0;
};

} // namespace cms

#endif
