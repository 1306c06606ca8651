#ifndef PHAROLUX_CMSCLIENT_H
#define PHAROLUX_CMSCLIENT_H

#include "alarmlink.h"
#include "alarmsettings.h"
#include "cmsexception.h"
#include "exceptionlistener.h"
#include "messagelistener.h"
#include "transportlistener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace cms {
class Connection;
class Message;
class MessageConsumer;
class Session;
class Topic;
}

namespace Pharolux {

class AlarmAcknowledger;
class AlarmIntake;
class PairLink;

// The daemon's subscription to the alarm server's topic: turns every
// alarm-state message into a status change of its intake.
//
// It also keeps track of the link to the broker, for whoever must know when
// the daemon could not see the alarms: when the link went down and came back
// (and whether the broker kept the changes meanwhile, under a durable
// subscription), when the last message arrived, and whether the broker is
// lost for good. A broker lost for good ends the daemon with status 1
// (StopRequest), since from then on it cannot know the alarm states.
class CMSClient : public AlarmLink,
                  public cms::MessageListener,
                  public cms::ExceptionListener,
                  public cms::TransportListener
{
public:
    // What a broker lost for good does to the process: the daemon stops
    // (its service manager starts it again); a console says so and lets its
    // host connect again.
    enum class WhenLost { StopTheProcess, Report };

    // Subscribes with the settings given.
    CMSClient(AlarmIntake& intake, const AlarmSettings& settings, WhenLost whenLost = WhenLost::StopTheProcess);
    // The same with the settings the settings store holds now.
    explicit CMSClient(AlarmIntake& intake);
    ~CMSClient() override;

    CMSClient(const CMSClient&) = delete;
    CMSClient& operator=(const CMSClient&) = delete;

    void onMessage(const cms::Message* message) override;
    void onException(const cms::CMSException& exception) override;
    void transportInterrupted() override;
    void transportResumed() override;

    bool isDurable() const override { return durable; }
    // Under a durable subscription the broker is told that a message was
    // taken only once a saved state holds what the message did, so that a
    // crash at any moment loses nothing the broker has let go of: the owner
    // reads the position of the messages taken in (under the lock that the
    // intake takes) before it copies the state, and acknowledges through it
    // once the copy is on disk. Without a durable subscription each message
    // is acknowledged as soon as it is taken in, and both calls do nothing.
    bool acknowledgesWhenSaved() const override { return durable; }
    std::uint64_t getDeliveredPosition() const override;
    void acknowledgeThrough(std::uint64_t position) const override;
    // Since when the link is down; 0 while it is up.
    long getLinkDownSince() const override { return linkDownSince.load(); }
    // When the last message of the topic arrived (of any kind); 0 before the first.
    long getLastMessageTime() const override { return lastMessageTime.load(); }
    bool isLinkLost() const override { return linkLost.load(); }
    // When the thread that reads from the broker last went round its loop.
    std::chrono::steady_clock::time_point getReaderHeartbeat() const;
    // The pair's traffic over this connection; null without a pair.
    PairLink* pairLink() const { return pair.get(); }
    // The acknowledgements to the alarm server; null unless they are on.
    AlarmAcknowledger* acknowledger() const { return acknowledgements.get(); }

private:
    void closeAndRelease();

    AlarmIntake& intake;
    cms::Connection* connection;
    cms::Session* session;
    cms::Topic* topic;
    cms::MessageConsumer* consumer;
    std::unique_ptr<PairLink> pair;
    std::unique_ptr<AlarmAcknowledger> acknowledgements;

    bool durable = false;
    WhenLost whenLost = WhenLost::StopTheProcess;
    std::atomic<long> linkDownSince{0};
    std::atomic<long> lastMessageTime{0};
    std::atomic<bool> linkLost{false};
};

} // namespace Pharolux

#endif
