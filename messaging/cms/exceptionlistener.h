#ifndef PHAROLUX_CMS_EXCEPTIONLISTENER_H
#define PHAROLUX_CMS_EXCEPTIONLISTENER_H

namespace cms {

class CMSException;

// Told when a connection is lost for good: at once for a plain TCP
// connection, after failover has given up for a failover connection.
class ExceptionListener
{
public:
    virtual ~ExceptionListener() {}
    virtual void onException(const CMSException& exception) = 0;
};

} // namespace cms

#endif
