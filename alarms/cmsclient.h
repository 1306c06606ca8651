#ifndef PHAROLUX_CMSCLIENT_H
#define PHAROLUX_CMSCLIENT_H

#include "cmsexception.h"
#include "exceptionlistener.h"
#include "messagelistener.h"

namespace cms {
class Connection;
class Message;
class MessageConsumer;
class Session;
class Topic;
}

namespace Pharolux {

class AlarmServerConnector;

// The daemon's subscription to the alarm server's topic: turns every
// alarm-state map message into a status change of the connector.
class CMSClient : public cms::MessageListener, public cms::ExceptionListener
{
public:
    explicit CMSClient(AlarmServerConnector& connector);
    ~CMSClient() override;

    CMSClient(const CMSClient&) = delete;
    CMSClient& operator=(const CMSClient&) = delete;

    void onMessage(const cms::Message* message) override;
    void onException(const cms::CMSException& exception) override;

private:
    void closeAndRelease();

    AlarmServerConnector& connector;
    cms::Connection* connection;
    cms::Session* session;
    cms::Topic* topic;
    cms::MessageConsumer* consumer;
};

} // namespace Pharolux

#endif
