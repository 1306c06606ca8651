/*
 * Passes connection events to the application's listeners. One mutex guards both listener
 * pointers; each call copies its pointer under the lock, then runs the listener on the calling
 * thread, so a listener may call the setters without deadlock. A replaced listener can therefore
 * still be running when its setter returns.
 */
#include "listenercalls.h"

#include "cmsexception.h"
#include "exceptionlistener.h"
#include "transportlistener.h"

namespace openwire {

// Only a reference is kept, so the stream must outlive this object.
ListenerCalls::ListenerCalls(std::ostream& errors)
    : errors(errors)
{
}

void ListenerCalls::setExceptionListener(cms::ExceptionListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex);
    exceptionTarget = listener;
}

cms::ExceptionListener* ListenerCalls::exceptionListener() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return exceptionTarget;
}

void ListenerCalls::setTransportListener(cms::TransportListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex);
    transportTarget = listener;
}

bool ListenerCalls::exception(const cms::CMSException& exception)
{
    // The getter locks for itself; std::mutex is not recursive, so it must not be called with the
    // lock held.
    cms::ExceptionListener* listener = exceptionListener();
    if (!listener)
        return false;
    try {
        listener->onException(exception);
    } catch (std::exception& error) {
        errors << "Exception listener failed: " << error.what() << std::endl;
    } catch (...) {
        errors << "Exception listener failed with an unknown exception." << std::endl;
    }
    // True even if the listener threw.
    return true;
}

void ListenerCalls::transport(bool resumed)
{
    cms::TransportListener* listener;
    {
        std::lock_guard<std::mutex> lock(mutex);
        listener = transportTarget;
    }
    if (!listener)
        return;
    try {
        if (resumed)
            listener->transportResumed();
        else
            listener->transportInterrupted();
    } catch (std::exception& error) {
        errors << "Transport listener failed: " << error.what() << std::endl;
    } catch (...) {
        errors << "Transport listener failed with an unknown exception." << std::endl;
    }
}

} // namespace openwire
