#include "wireconnection.h"

#include "cmsexception.h"
#include "connectioncore.h"
#include "wiresession.h"

namespace openwire {

WireConnection::~WireConnection()
{
    // Closing may throw, and an exception that leaves a destructor ends the process, so errors are
    // dropped here. Call close() first to learn of them.
    try {
        close();
    } catch (...) {
    }
}

void WireConnection::start()
{
    core->setStarted(true);
}

void WireConnection::stop()
{
    core->setStarted(false);
}

void WireConnection::close()
{
    core->close();
}

cms::Session* WireConnection::createSession(cms::Session::AcknowledgeMode mode)
{
    // Messages are acknowledged once the listener returns, or, in client
    // mode, by position (Session::acknowledgeThrough); the other modes would
    // need acknowledge() on messages and transactions, which nothing here uses.
    if (mode != cms::Session::AUTO_ACKNOWLEDGE && mode != cms::Session::DUPS_OK_ACKNOWLEDGE
        && mode != cms::Session::CLIENT_ACKNOWLEDGE)
        throw cms::CMSException("Unsupported acknowledge mode: only AUTO_ACKNOWLEDGE, DUPS_OK_ACKNOWLEDGE and "
                                "CLIENT_ACKNOWLEDGE sessions are available");
    // The weak pointer lets a session outlive the connection without keeping the core alive: its
    // later calls find the pointer expired and take another path. The caller owns the returned
    // session.
    return new WireSession(std::weak_ptr<SessionHost>(core), core->createSession(mode));
}

void WireConnection::setExceptionListener(cms::ExceptionListener* listener)
{
    core->setExceptionListener(listener);
}

cms::ExceptionListener* WireConnection::getExceptionListener() const
{
    return core->getExceptionListener();
}

void WireConnection::setTransportListener(cms::TransportListener* listener)
{
    core->setTransportListener(listener);
}

std::chrono::steady_clock::time_point WireConnection::getReaderHeartbeat() const
{
    return core->readerHeartbeat();
}

long long WireConnection::getInactivityDuration() const
{
    return core->inactivityDuration();
}

std::string WireConnection::getClientID() const
{
    return core->clientId();
}

} // namespace openwire
