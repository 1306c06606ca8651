#ifndef PHAROLUX_OPENWIRE_LISTENERCALLS_H
#define PHAROLUX_OPENWIRE_LISTENERCALLS_H

#include <mutex>
#include <ostream>

namespace cms {
class CMSException;
class ExceptionListener;
class TransportListener;
}

namespace openwire {

// The connection's exception and transport listeners, and the calls to them:
// a listener that throws is reported on the error stream and changes nothing
// else. Safe from any thread; no lock is held during a call.
class ListenerCalls
{
public:
    explicit ListenerCalls(std::ostream& errors);

    void setExceptionListener(cms::ExceptionListener* listener);
    cms::ExceptionListener* exceptionListener() const;
    void setTransportListener(cms::TransportListener* listener);

    // False when no exception listener is registered.
    bool exception(const cms::CMSException& exception);
    void transport(bool resumed);

private:
    std::ostream& errors;
    mutable std::mutex mutex;
    cms::ExceptionListener* exceptionTarget = nullptr;
    cms::TransportListener* transportTarget = nullptr;
};

} // namespace openwire

#endif
