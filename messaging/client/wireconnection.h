#ifndef PHAROLUX_OPENWIRE_WIRECONNECTION_H
#define PHAROLUX_OPENWIRE_WIRECONNECTION_H

#include "connection.h"

#include <memory>

namespace openwire {

class ConnectionCore;

class WireConnection : public cms::Connection
{
public:
    explicit WireConnection(std::shared_ptr<ConnectionCore> core) : core(std::move(core)) {}
    ~WireConnection() override;

    void start() override;
    void stop() override;
    void close() override;
    cms::Session* createSession(cms::Session::AcknowledgeMode mode) override;
    cms::Session* createSession() override { return createSession(cms::Session::AUTO_ACKNOWLEDGE); }
    void setExceptionListener(cms::ExceptionListener* listener) override;
    cms::ExceptionListener* getExceptionListener() const override;
    void setTransportListener(cms::TransportListener* listener) override;
    std::string getClientID() const override;
    std::chrono::steady_clock::time_point getReaderHeartbeat() const override;
    long long getInactivityDuration() const override;

private:
    std::shared_ptr<ConnectionCore> core;
};

} // namespace openwire

#endif
