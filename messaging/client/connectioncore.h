#ifndef PHAROLUX_OPENWIRE_CONNECTIONCORE_H
#define PHAROLUX_OPENWIRE_CONNECTIONCORE_H

#include "acksink.h"
#include "brokeruri.h"
#include "connectionids.h"
#include "datastructure.h"
#include "deliverybatches.h"
#include "dispatchintake.h"
#include "handshake.h"
#include "link.h"
#include "listenercalls.h"
#include "producerregistry.h"
#include "requesttracker.h"
#include "resubscriptions.h"
#include "session.h"
#include "sessionhost.h"
#include "subscriptionregistry.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cms {
class CMSException;
class ExceptionListener;
class TransportListener;
}

namespace openwire {

struct ConsumerCore;
class ReconnectSchedule;
class SessionCore;
struct Delivery;

// One logical connection to the broker. It owns the current TCP link, the
// reader thread (which also keeps the link alive and, for failover URIs,
// reconnects and restores sessions and consumers) and the API of the
// connection, and hands the decisions to its parts: the reconnect schedule,
// the inactivity monitor, the ids of each link, the handshake on a new link,
// the request tracker, the dispatch intake, the delivery batches, the
// registry of sessions and consumers, the consumers that the broker closed
// on their way back, and the calls to the listeners. Its sessions see it as
// the sink of their acknowledgements only, the session and consumer handles
// as their host.
class ConnectionCore : public AckSink, public SessionHost, public std::enable_shared_from_this<ConnectionCore>
{
public:
    // An empty client id: one made up per link. Trusted certificates: the
    // PEM file of the CAs for ssl:// endpoints; empty: the system's.
    ConnectionCore(const BrokerUri& uri, const std::string& userName, const std::string& password,
                   const std::string& clientId, const std::string& trustedCertificates = std::string());
    ~ConnectionCore();

    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    // Connects (with failover's start-up attempts), negotiates and logs in,
    // then starts the reader thread. Raises cms::CMSException, also when
    // cancelled (if given) returns true while it waits.
    void connect(const std::function<bool()>& cancelled = {});

    // Delivery to the listeners runs while started.
    void setStarted(bool started);
    void close();

    void setExceptionListener(cms::ExceptionListener* listener);
    cms::ExceptionListener* getExceptionListener() const;
    void setTransportListener(cms::TransportListener* listener);
    std::string clientId() const;
    std::chrono::steady_clock::time_point readerHeartbeat() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(readerBeat.load()));
    }

    // As negotiated on the current link (ms, 0: off); -1 before the first.
    std::int64_t inactivityDuration() const { return linkInactivity.load(); }

    std::shared_ptr<SessionCore> createSession(cms::Session::AcknowledgeMode mode);
    // The session, consumer and producer handles' calls.
    std::shared_ptr<ConsumerCore> createConsumer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                 const std::string& topicName, const ConsumerOptions& options,
                                                 const std::string& subscriptionName) override;
    void closeConsumer(const std::shared_ptr<SessionCore>& session,
                       const std::shared_ptr<ConsumerCore>& consumer) override;
    void closeSession(const std::shared_ptr<SessionCore>& session) override;
    std::shared_ptr<ProducerCore> createProducer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                 const std::string& name) override;
    ProducedMessage::Stamp sendMessage(const std::shared_ptr<ProducerCore>& producer, const ProducedMessage& message,
                                       bool persistent, int priority, long long timeToLive) override;
    void closeProducer(const std::shared_ptr<ProducerCore>& producer) override;

    // The sessions' acknowledgements.
    void acknowledge(std::uint64_t generation, const StructurePtr& ack) override;
    std::uint64_t linkGeneration() const override;

private:
    using Clock = std::chrono::steady_clock;

    // The current link (null unless up) and the ids to use on it.
    struct LinkSnapshot
    {
        std::shared_ptr<Link> link;
        std::string connectionId;
        std::string clientId;
    };

    bool cancelled() const { return closing.load() || (startupCancelled && startupCancelled()); }
    void send(Link& link, const StructurePtr& command);
    // For commands that need no answer: a link that cannot take one is shut
    // down, and the reader reports the loss.
    void sendOrShutDown(Link& link, const StructurePtr& command);
    // Call with mutex held.
    LinkSnapshot currentLinkLocked() const;

    // One attempt on one endpoint: TCP and negotiation, then the handshake
    // on the new link's ids. Run by the thread that reads.
    std::shared_ptr<Link> establish(const Endpoint& endpoint);
    // Passes over the endpoints until one takes or the attempts run out.
    // False when giving up (lastError says why) or closing. Says once a
    // minute how long the broker has been out of reach, counted from downSince.
    bool connectWithRetries(bool startup, std::string& lastError, Clock::time_point downSince);
    // The reader's heartbeat: set on every round of its loops.
    void beat() { readerBeat.store(Clock::now().time_since_epoch().count()); }
    // Waits until the next pass may begin; false when closing or cancelled.
    bool waitBeforeRetry(Clock::time_point until, ReconnectSchedule& schedule);
    // Writes the minute line when it is due.
    void reportStillDown(ReconnectSchedule& schedule);
    // Sends a request and reads the link itself until the answer comes.
    StructurePtr requestReading(Link& link, std::uint64_t generation, const StructurePtr& command);
    // Sends a request over the current link and waits for the reader thread
    // to hand over the answer. Null when the link went down meanwhile.
    StructurePtr requestWaiting(const std::shared_ptr<Link>& link, const StructurePtr& command, long long timeoutMs);
    // Sends the SessionInfo or ConsumerInfo of what was just registered and
    // checks the answer. Without a link, under failover, it waits for the
    // restoration after the reconnect. On failure forget takes it out of the
    // registry again before the exception goes on.
    void announce(const std::shared_ptr<Link>& link, const StructurePtr& command, const std::string& refusal,
                  const std::string& lostWhile, const std::function<void()>& forget);

    void readerThread();
    void readLoop(Link& link, std::uint64_t generation);
    // Handles the next frame if one arrives within timeoutMs.
    void pumpFrame(Link& link, std::uint64_t generation, int timeoutMs);
    void handleFrame(Link& link, std::uint64_t generation, const Link::Frame& frame);
    // A message dispatch: decoded and queued for its session, or, when it
    // cannot be taken, queued to be acknowledged without delivery.
    void handleDispatch(Link& link, std::uint64_t generation, const Link::Frame& frame);
    // The broker closed (ConsumerControl) or removed (RemoveInfo) the
    // consumer with this id: it is subscribed again under a new id, at once
    // (a durable one once the broker has let go of the old one).
    void consumerClosedByBroker(Link& link, const StructurePtr& consumerId, bool removed);
    void subscribeAgain(Link& link, Resubscriptions::Entry resubscription);
    // The broker's answer to a command of a subscription made again; false
    // when the command was none of them. Raises when the broker refused.
    bool resubscriptionAnswered(Link& link, const StructurePtr& response);
    // Subscribes those due again; raises when the broker has not answered
    // a subscription made again in time. Returns when next to look.
    Clock::time_point checkResubscriptions(Link& link);
    void route(StructurePtr consumerId, Delivery delivery);
    void linkLost(const std::string& reason);
    bool sleepUnlessClosing(std::int64_t milliseconds);

    const BrokerUri uri;
    const std::string trustedCertificates;
    const ConnectionIds linkIds;
    const Handshake handshake;
    // Set only while connect() waits at start, before the reader runs.
    std::function<bool()> startupCancelled;

    // The command ids, and the requests that wait for their answers.
    RequestTracker requests;
    std::atomic<bool> closing{false};
    std::atomic<bool> started{false};
    // The reader has stopped for good (failover gave up, or plain TCP lost
    // its link): nothing made from now on can be restored.
    std::atomic<bool> gaveUp{false};

    // Serialises whatever registers things with the broker: the start-up
    // handshake, the restoration after a reconnect, new sessions and consumers.
    std::mutex setupMutex;

    // Guards the link and its ids and the registries.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Link> link;
    bool linkUp = false;
    std::uint64_t generation = 0;
    std::string currentClientId;     // of the current link
    std::string currentConnectionId; // of the current link
    SubscriptionRegistry registry;
    ProducerRegistry producers;

    // Reader thread only: message dispatches into deliveries, drops told of.
    DispatchIntake intake;
    // Reader thread only: dispatched messages collected per session until
    // the buffered frames are used up; a session with more waiting for
    // delivery than the queue limit holds the reader back.
    DeliveryBatches batches;
    // The exception and transport listeners, with their own lock.
    ListenerCalls listeners;
    // Reader thread only: the consumers that the broker closed, on their way
    // back over the current link.
    Resubscriptions resubscriptions;

    std::thread reader;
    std::atomic<Clock::rep> readerBeat{Clock::now().time_since_epoch().count()};
    std::atomic<std::int64_t> linkInactivity{-1};
    // Set by the thread itself: read where the handle may be joined meanwhile.
    std::atomic<std::thread::id> readerId{};
};

} // namespace openwire

#endif
