#ifndef PHAROLUX_CMS_CONNECTION_H
#define PHAROLUX_CMS_CONNECTION_H

#include "session.h"

#include <chrono>
#include <string>

namespace cms {

class ExceptionListener;
class TransportListener;

class Connection
{
public:
    virtual ~Connection() {}
    // Delivery to message listeners begins with start and pauses with stop.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Closes every session and leaves the broker; no delivery after it returns.
    virtual void close() = 0;
    // The caller owns the session.
    virtual Session* createSession(Session::AcknowledgeMode mode) = 0;
    virtual Session* createSession() = 0;
    virtual void setExceptionListener(ExceptionListener* listener) = 0;
    virtual ExceptionListener* getExceptionListener() const = 0;
    // Not part of CMS, see TransportListener. Null stops the calls.
    virtual void setTransportListener(TransportListener* listener) = 0;
    virtual std::string getClientID() const = 0;
    // Not part of CMS: when the thread that reads from the broker last went
    // round its loop (reading, or waiting to reconnect). A time that stops
    // moving means that thread hangs.
    virtual std::chrono::steady_clock::time_point getReaderHeartbeat() const = 0;
    // Not part of CMS: the inactivity duration that the client and the
    // broker agreed on for the current link, in milliseconds (0: off): after
    // that long without a word the broker drops the connection. -1 before
    // the first link.
    virtual long long getInactivityDuration() const = 0;
};

} // namespace cms

#endif
