/*
 * Keeps one client connection to a message broker going: it opens a link, logs in, makes known
 * sessions, consumers and producers known to the broker, and reconnects when failover allows it.
 * connect() makes the first link on the caller's thread; afterwards the reader thread alone reads
 * frames, hands messages to the sessions in batches and matches answers to the threads that wait
 * for them. The short-term mutex guards the link, its ids and the registries and is not held while
 * waiting for the broker. setupMutex is held over a whole connection attempt or creation, so that
 * the two cannot overlap. close() ends all of it and may also be called on the reader thread.
 */
#include "connectioncore.h"

#include "cmsexception.h"
#include "commands.h"
#include "connectionids.h"
#include "consumercore.h"
#include "messageencoder.h"
#include "producercore.h"
#include "deliverybatches.h"
#include "dispatchintake.h"
#include "handshake.h"
#include "inactivitymonitor.h"
#include "listenercalls.h"
#include "link.h"
#include "marshaller.h"
#include "message.h"
#include "messagedecoder.h"
#include "modifiedutf8.h"
#include "protocolerror.h"
#include "reconnectschedule.h"
#include "requesttracker.h"
#include "responsecheck.h"
#include "resubscriptions.h"
#include "sessioncore.h"
#include "signalfreethreads.h"
#include "subscriptionregistry.h"

#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace openwire {

namespace {

// How long close() waits for the broker to confirm that the connection is removed before it shuts
// the link down regardless.
const int closeTimeoutMs = 5000;

// How long a persistent send waits for the broker to say it took the message.
const int persistentSendTimeoutMs = 10000;

// "topic NAME" or "queue NAME", for what is said about a consumer.
std::string destinationText(const ConsumerCore& consumer)
{
    return (consumer.queue ? "queue " : "topic ") + consumer.topicName;
}

std::string destinationText(const ProducerCore& producer)
{
    return (producer.destinationType == Type::Queue ? "queue " : "topic ") + producer.destinationName;
}

// How often dropped messages are mentioned at most.
const std::chrono::minutes reportInterval(1);

// About the memory that messages waiting for a session's listener may hold
// before the reader stops reading (the broker then holds the rest back).
const std::size_t deliveryQueueLimit = 64 * 1024 * 1024;

} // namespace

// Opens nothing yet; connect() does. The object must be owned by a std::shared_ptr, because
// connect() and createSession() call shared_from_this().
ConnectionCore::ConnectionCore(const BrokerUri& uri, const std::string& userName, const std::string& password,
                               const std::string& clientId, const std::string& trustedCertificates)
    : uri(uri)
    , trustedCertificates(trustedCertificates)
    , linkIds(ConnectionIds::makeBase(), clientId)
    , handshake(userName, password, uri.failover, uri.topicPrefetch, !clientId.empty())
    , intake(std::cerr, reportInterval)
    , batches(deliveryQueueLimit)
    , listeners(std::cerr)
{
}

// The running reader holds a reference to the core, so this can run on the reader thread itself
// when it drops the last one. close() returns at once if it ran before; a thread still joinable is
// then detached, since destroying a joinable std::thread terminates the program.
ConnectionCore::~ConnectionCore()
{
    close();
    if (reader.joinable())
        reader.detach();
}

// Blocks until a broker has accepted the login, the attempts are used up, or the wait is
// cancelled. The cancellation function is kept for the length of this call and cleared on the
// normal and on the exception path, so later reconnections do not use it.
void ConnectionCore::connect(const std::function<bool()>& cancellation)
{
    std::string lastError;
    startupCancelled = cancellation;
    bool connected = false;
    try {
        connected = connectWithRetries(true, lastError, Clock::now());
    } catch (...) {
        startupCancelled = nullptr;
        throw;
    }
    // Asked before the caller's function is cleared in the next step, because the choice of error
    // text below depends on it.
    const bool stopped = cancelled();
    startupCancelled = nullptr;
    if (!connected) {
        if (closing.load())
            throw cms::CMSException("Connection closed while connecting to the message broker");
        // lastError is empty when the stop came before any attempt had failed; then the exception
        // carries no cause.
        if (stopped)
            throw cms::CMSException("Stopped while waiting for the message broker " + uri.text,
                                    lastError.empty() ? std::vector<std::string>{} : std::vector<std::string>{lastError});
        if (uri.failover)
            throw cms::CMSException("Cannot connect to the message broker " + uri.text
                                        + ": failover gave up after its start-up attempts",
                                    std::vector<std::string>{lastError});
        throw cms::CMSException("Cannot connect to the message broker " + uri.text + ": " + lastError);
    }
    // The reader keeps the core alive for as long as it runs.
    auto self = shared_from_this();
    // Started once the link is up and not earlier: until then requestReading() reads the frames on
    // this thread, and two readers would take them from each other.
    reader = SignalFreeThreads::start([self] { self->readerThread(); });
}

// Sends without waiting for an answer. The number comes from the same counter as those of the
// requests, so that an answer cannot be matched to the wrong command.
void ConnectionCore::send(Link& target, const StructurePtr& command)
{
    command->setNumber(Index::CommandId, requests.nextId());
    target.send(*command);
}

// For acknowledgements and removals, whose callers could do nothing about a failure. Shutting the
// link down wakes the reader, which then goes through its usual handling of a lost link.
void ConnectionCore::sendOrShutDown(Link& target, const StructurePtr& command)
{
    try {
        send(target, command);
    } catch (std::exception&) {
        // The reader notices the broken link and reports it.
        target.shutdown();
    }
}

// The caller must hold the mutex. The link is null while it is still being set up, but the ids are
// already those of that new link; subscribeAgain() depends on this. Taking link and ids in one
// step keeps a command from naming one connection and travelling over another.
ConnectionCore::LinkSnapshot ConnectionCore::currentLinkLocked() const
{
    LinkSnapshot snapshot;
    if (linkUp)
        snapshot.link = link;
    snapshot.clientId = currentClientId;
    snapshot.connectionId = currentConnectionId;
    return snapshot;
}

// Tries all endpoints in turn, pass after pass, and returns true with the first that can be
// established. It returns false when the schedule is exhausted or the wait is cancelled; lastError
// then holds the latest failure, if there was one. The first pass starts without a delay, later
// ones after the back-off.
bool ConnectionCore::connectWithRetries(bool startup, std::string& lastError, Clock::time_point downSince)
{
    ReconnectSchedule schedule(uri, startup, downSince);
    while (!schedule.exhausted()) {
        const bool first = schedule.passesBegun() == 0;
        const auto passStart = schedule.beginPass(Clock::now());
        if (!first && !waitBeforeRetry(passStart, schedule))
            return false;
        for (const Endpoint& endpoint : schedule.endpoints()) {
            if (cancelled())
                return false;
            reportStillDown(schedule);
            // Held for a single attempt and released before the next. createSession(),
            // createConsumer() and createProducer() hold it too: an object registered after
            // establish() had copied the lists, but before the link counted as up, would be
            // neither restored nor announced.
            std::lock_guard<std::mutex> setup(setupMutex);
            try {
                establish(endpoint);
                if (startup && !first)
                    std::cerr << "Connection to the message broker " << endpoint.address() << " established."
                              << std::endl;
                return true;
            } catch (cms::CMSException& exception) {
                // The broker itself said no (a refused login, say): at start
                // that is the answer; later it is one more failed attempt.
                if (startup)
                    throw;
                lastError = endpoint.address() + ": " + exception.getMessage();
            } catch (std::exception& exception) {
                lastError = endpoint.address() + ": " + exception.what();
            }
        }
        if (uri.failover)
            lastError += " (attempt " + std::to_string(schedule.passesBegun()) + ")";
        // A daemon that waits at start for its broker must say so, once.
        if (schedule.sayStillTrying())
            std::cerr << "Cannot reach the message broker, still trying: " << lastError << std::endl;
    }
    return false;
}

// Returns true when the time has come and false when cancelled. With 450 ms to go it sleeps about
// 200, 200 and 50 ms, looking at the cancellation before each step.
bool ConnectionCore::waitBeforeRetry(Clock::time_point until, ReconnectSchedule& schedule)
{
    // In short steps: a cancellation check is polled, and the minute line
    // must not wait for a long back-off.
    while (true) {
        if (cancelled())
            return false;
        reportStillDown(schedule);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return true;
        if (!sleepUnlessClosing(std::min<std::int64_t>(left, 200)))
            return false;
    }
}

// An empty line means that nothing is due to be said. beat() is called here as well as in
// readLoop(), which does not run while a connection is being made.
void ConnectionCore::reportStillDown(ReconnectSchedule& schedule)
{
    beat();
    const std::string line = schedule.stillDownLine(Clock::now());
    if (!line.empty())
        std::cerr << line << std::endl;
}

// Opens a link, logs in and restores what is registered, all on the calling thread, which must
// hold setupMutex. The link is stored at once so that close() can shut it down in the middle of
// the handshake, but linkUp stays false until the end, which keeps other threads from using it for
// requests. On failure the link is taken back and the exception passed on.
std::shared_ptr<Link> ConnectionCore::establish(const Endpoint& endpoint)
{
    std::shared_ptr<Link> fresh(Link::open(endpoint, [this] { return cancelled(); }, trustedCertificates));
    std::uint64_t linkGeneration;
    std::string connectionId;
    std::string client;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted per opened link, including those whose handshake fails later. The connection and
        // client ids are derived from it, and acknowledgements made under an earlier number are
        // dropped by acknowledge().
        linkGeneration = ++generation;
        link = fresh;
        linkUp = false;
        connectionId = linkIds.connectionId(linkGeneration);
        client = linkIds.clientId(linkGeneration);
        currentClientId = client;
        currentConnectionId = connectionId;
    }
    try {
        const Handshake::Request request = [this, &fresh, linkGeneration](const StructurePtr& command) {
            return requestReading(*fresh, linkGeneration, command);
        };
        handshake.login(request, connectionId, client);
        std::vector<std::shared_ptr<SessionCore>> knownSessions;
        std::vector<std::shared_ptr<ConsumerCore>> knownConsumers;
        std::vector<std::shared_ptr<ProducerCore>> knownProducers;
        {
            // Copied, so that the mutex is free during the handshake. The handshake waits for
            // answers by pumping frames, and a message among them goes through route(), which
            // locks this same mutex; holding it here would be a deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            knownSessions = registry.sessions();
            knownConsumers = registry.consumers();
            knownProducers = producers.all();
        }
        handshake.restore(request, connectionId, client, knownSessions, knownConsumers);
        handshake.restoreProducers(request, connectionId, knownProducers);
        std::lock_guard<std::mutex> lock(mutex);
        linkUp = true;
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taken back only if it is still the stored one.
            if (link == fresh) {
                link.reset();
                linkUp = false;
            }
        }
        fresh->shutdown();
        throw;
    }
    return fresh;
}

// Sends a request and reads the link on the same thread until its answer is there. This serves the
// handshake, when no readLoop() runs to fetch answers. Other frames that arrive meanwhile,
// messages included, are handled as usual. Failure, closing and timeout all raise an exception.
StructurePtr ConnectionCore::requestReading(Link& target, std::uint64_t linkGeneration, const StructurePtr& command)
{
    const std::int32_t id = requests.begin(*command);
    try {
        target.send(*command);
        const long long timeoutMs = target.endpoint().options.connectionTimeout;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            RequestTracker::Outcome outcome;
            // Looked at before the deadline, so that an answer fetched by the last pumpFrame()
            // still counts even if the time ran out during it.
            if (requests.take(id, outcome)) {
                if (!outcome.error.empty())
                    throw std::runtime_error(outcome.error);
                return outcome.response;
            }
            if (closing.load())
                throw std::runtime_error("connection closed");
            if (Clock::now() >= deadline)
                throw std::runtime_error("no answer from the message broker within " + std::to_string(timeoutMs)
                                         + " ms");
            // Waits in slices of 200 ms so that close() is noticed soon. The deadline can
            // therefore be overrun by about one slice: a limit of 30000 ms may end near 30200.
            pumpFrame(target, linkGeneration, 200);
        }
    } catch (...) {
        requests.forget(id);
        // Messages collected while waiting still go to their sessions, although the request
        // failed.
        batches.flush();
        throw;
    }
}

// Sends a request and sleeps until the reader thread passes the answer on through handleFrame().
// It must not be called on the reader, which would wait for an answer that it alone can read. A
// null result means that the link was lost; a broker that stays silent raises CMSException, and a
// refusal is left for the caller to find in the response.
StructurePtr ConnectionCore::requestWaiting(const std::shared_ptr<Link>& target, const StructurePtr& command,
                                            long long timeoutMs)
{
    const std::int32_t id = requests.begin(*command);
    try {
        target->send(*command);
    } catch (std::exception&) {
        target->shutdown();
        requests.forget(id);
        return nullptr;
    }
    RequestTracker::Outcome outcome;
    if (!requests.waitUntil(id, Clock::now() + std::chrono::milliseconds(timeoutMs), outcome))
        throw cms::CMSException("No answer from the message broker within " + std::to_string(timeoutMs) + " ms");
    if (!outcome.error.empty())
        return nullptr;
    return outcome.response;
}

// Each round serves one link: read until it breaks, clean up after it, then give up or reconnect.
// The first round takes the link connect() made; later ones take the link made at the end of the
// round before, whose handshake also ran on this thread.
void ConnectionCore::readerThread()
{
    // Lets close() recognise a call from a listener that runs on this thread, where waiting for
    // the reader would mean waiting for itself.
    readerId.store(std::this_thread::get_id());
    // Named for top -H, perf and the like.
    pthread_setname_np(pthread_self(), "broker-reader");
    while (true) {
        std::shared_ptr<Link> current;
        std::uint64_t currentGeneration = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A reference of its own keeps the link alive through this round, even after
            // linkLost() has dropped the stored one.
            current = link;
            currentGeneration = generation;
        }
        std::string reason = "no connection";
        if (current) {
            try {
                readLoop(*current, currentGeneration);
            } catch (std::exception& exception) {
                reason = exception.what();
            }
            // Comes before linkLost(): a request that begins just after the waiting ones were
            // failed then finds the stream shut down when it sends, instead of waiting for an
            // answer nobody will read.
            current->shutdown();
        }
        batches.flush();
        linkLost(reason);
        // Pending resubscriptions and retired consumer numbers belong to the lost link. The
        // handshake on the next one subscribes the registered consumers afresh, so carrying these
        // over could only mix up answers.
        resubscriptions.clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            registry.forgetAllRetired();
        }
        // Checked after the cleanup, so that waiting requests are released on closing too. A
        // connection closed on purpose ends here without telling the listeners.
        if (closing.load())
            break;
        const auto downSince = Clock::now();

        const std::string address = current ? current->endpoint().address() : uri.text;
        if (!uri.failover || uri.failoverOptions.maxReconnectAttempts == 0) {
            listeners.transport(false);
            const std::string text = "Connection to the message broker " + address + " lost: " + reason;
            // Set before the listener is called. From then on announce() refuses new sessions,
            // consumers and producers even under failover, as no further link will come to
            // register them with.
            gaveUp.store(true);
            // A listener reports it itself; said twice it reads like two losses.
            if (!listeners.exception(cms::CMSException(text)))
                std::cerr << text << std::endl;
            break;
        }
        std::cerr << "Connection to the message broker " << address << " interrupted (" << reason
                  << "); reconnecting." << std::endl;
        listeners.transport(false);
        std::string lastError;
        bool restored = false;
        try {
            restored = connectWithRetries(false, lastError, downSince);
        } catch (std::exception& exception) {
            lastError = exception.what();
        }
        if (closing.load())
            break;
        if (!restored) {
            const std::string text = "Connection to the message broker " + address
                + " lost: failover gave up reconnecting after "
                + std::to_string(uri.failoverOptions.maxReconnectAttempts) + " attempts";
            gaveUp.store(true);
            if (!listeners.exception(cms::CMSException(text, std::vector<std::string>{lastError})))
                std::cerr << text << "; last error: " << lastError << std::endl;
            break;
        }
        // Failover may have ended at another endpoint than the one that was lost, so the address
        // is taken from the new link.
        std::string restoredAddress;
        {
            std::lock_guard<std::mutex> lock(mutex);
            restoredAddress = link ? link->endpoint().address() : address;
        }
        std::cerr << "Connection to the message broker " << restoredAddress << " restored." << std::endl;
        listeners.transport(true);
    }
}

// Reads one link until something throws; there is no other way out, and the text of the exception
// becomes the reason readerThread() reports. Each round first looks after keep-alives and
// resubscriptions, then either waits for room in the queues or reads at most one frame.
void ConnectionCore::readLoop(Link& current, std::uint64_t linkGeneration)
{
    const EndpointOptions& options = current.endpoint().options;
    InactivityMonitor monitor(current.inactivityDuration(), current.inactivityInitialDelay(), current.openedAt(),
                              options.keepAliveInterval, options.keepAliveTimeout);
    linkInactivity.store(current.inactivityDuration());
    while (true) {
        beat();
        const auto now = Clock::now();
        const InactivityMonitor::Verdict verdict = monitor.check(now, current.lastSent(), current.lastReceived());
        if (verdict.sendKeepAlive)
            send(current, Commands::keepAliveInfo());
        if (!verdict.dead.empty())
            throw std::runtime_error(verdict.dead);
        // Unlike the keep-alive above, this one asks the broker for an answer, so that a live but
        // idle broker breaks its silence before it is taken for dead.
        if (verdict.sendProbe)
            send(current, Commands::keepAliveInfo(true));
        intake.tick(now);
        const auto wakeUp = std::min(verdict.wakeUp, checkResubscriptions(current));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeUp - now).count();
        // The conversion to milliseconds cuts off fractions, so one is added; otherwise the loop
        // would wake just too early and spin. 250.6 ms becomes 250 and then 251, a moment already
        // past becomes 1, and 5000 is capped at 1000.
        const int timeoutMs = static_cast<int>(std::max<long long>(1, std::min<long long>(wait + 1, 1000)));
        // While too much is queued for the sessions, nothing is read, and the broker has to hold
        // its messages back. The loop goes on turning so that keep-alives are still sent. The
        // silence clock is paused because the silence is then of this side's making and must not
        // count against the broker.
        if (batches.holdingBack()) {
            batches.waitForRoom(timeoutMs);
            current.pauseSilenceClock();
            continue;
        }
        pumpFrame(current, linkGeneration, timeoutMs);
    }
}

// Handles at most one frame and returns quietly when none arrives in time. Both readLoop() and
// requestReading() come through here, so a message is treated alike during a handshake and after
// it.
void ConnectionCore::pumpFrame(Link& current, std::uint64_t linkGeneration, int timeoutMs)
{
    // Collected messages go to their sessions before any wait, and at the
    // latest once the frames already buffered are used up.
    if (!current.hasBufferedFrame())
        batches.flush();
    Link::Frame frame;
    if (current.nextFrame(frame, timeoutMs))
        handleFrame(current, linkGeneration, frame);
}

// Decodes a message within the size limits of the endpoint it came from. When the intake has
// nothing to deliver, the frame ends here and the link goes on.
void ConnectionCore::handleDispatch(Link& current, std::uint64_t linkGeneration, const Link::Frame& frame)
{
    const EndpointOptions& options = current.endpoint().options;
    MessageLimits limits;
    limits.maxBodySize = static_cast<std::size_t>(options.maxMessageSize);
    limits.maxInflatedSize = static_cast<std::size_t>(options.maxInflatedSize);
    StructurePtr consumerId;
    Delivery delivery;
    if (intake.take(current.marshaller(), limits, current.frameLimit(Type::MessageDispatch), linkGeneration, frame,
                    consumerId, delivery))
        route(std::move(consumerId), std::move(delivery));
}

// Finds the consumer by its number alone; a message for a number the registry does not know is
// dropped without an acknowledgement. The delivery keeps the consumer id as the broker sent it,
// even if the consumer has been given a new number since. The batch is filled after the mutex is
// released.
void ConnectionCore::route(StructurePtr consumerId, Delivery delivery)
{
    SubscriptionRegistry::Subscription target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!registry.find(consumerId->number(ConsumerIdIndex::Value), target))
            return;
    }
    delivery.consumer = std::move(target.consumer);
    delivery.consumerId = std::move(consumerId);
    batches.add(std::move(target.session), std::move(delivery));
}

void ConnectionCore::handleFrame(Link& current, std::uint64_t linkGeneration, const Link::Frame& frame)
{
    // The first byte of a frame is its type. Messages branch off before the general decoding,
    // because the intake applies its own limits to them.
    if (frame.data[0] == Type::MessageDispatch) {
        handleDispatch(current, linkGeneration, frame);
        return;
    }
    StructurePtr command = current.marshaller().decodeFrame(frame.data, frame.size);
    if (!command)
        return;
    switch (command->type) {
    case Type::Response:
    case Type::ExceptionResponse:
    case Type::DataResponse:
    case Type::DataArrayResponse:
    case Type::IntegerResponse: {
        // Asked first, because the numbers of resubscriptions are never entered in the request
        // tracker: no thread waits for them, and the reader goes on with the next step itself.
        if (resubscriptionAnswered(current, command))
            return;
        requests.answer(static_cast<std::int32_t>(command->number(ResponseIndex::CorrelationId)), command);
        return;
    }
    case Type::KeepAliveInfo:
        if (command->number(Index::ResponseRequired)) {
            StructurePtr answer = Commands::keepAliveInfo();
            // The answer must carry the number of the command it answers. It is therefore sent
            // directly through the link, as send() would overwrite the number with a fresh one.
            answer->setNumber(Index::CommandId, command->number(Index::CommandId));
            current.send(*answer);
        }
        return;
    case Type::ConsumerControl:
        if (command->number(ConsumerControlIndex::Close))
            consumerClosedByBroker(current, command->object(ConsumerControlIndex::ConsumerId), false);
        return;
    case Type::RemoveInfo: {
        const StructurePtr& removed = command->object(RemoveInfoIndex::ObjectId);
        if (removed && removed->type == Type::ConsumerId)
            consumerClosedByBroker(current, removed, true);
        return;
    }
    // Only reported. The link stays in use until reading or sending on it fails.
    case Type::ConnectionError: {
        const Field& exception = command->at(ConnectionErrorIndex::Exception);
        std::cerr << "The message broker " << current.endpoint().address() << " reported an error: "
                  << (exception.throwable ? exception.throwable->describe() : std::string("(no details)")) << std::endl;
        return;
    }
    default:
        // WireFormatInfo again, BrokerInfo, control commands and the like:
        // nothing to do.
        return;
    }
}

// Gives the consumer a new number and subscribes it again, while the application keeps its
// consumer object. If the broker has already removed it, the new subscription goes out at once; if
// it only asked for it to be closed, a removal is sent first and resubscriptionAnswered() goes on
// from its answer. This runs on the thread that reads, so nothing here may wait for an answer.
void ConnectionCore::consumerClosedByBroker(Link& current, const StructurePtr& consumerId, bool removed)
{
    if (!consumerId || consumerId->type != Type::ConsumerId)
        return;
    const std::int64_t oldValue = consumerId->number(ConsumerIdIndex::Value);
    SubscriptionRegistry::Subscription target;
    LinkSnapshot ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Not a consumer of this link's, or not ours any more (closed here
        // meanwhile).
        if (ModifiedUtf8::toUtf8(consumerId->data(ConsumerIdIndex::ConnectionId)) != currentConnectionId
            || !registry.renumber(oldValue, target))
            return;
        ids.connectionId = currentConnectionId;
        ids.clientId = currentClientId;
    }
    ConsumerCore& consumer = *target.consumer;
    std::cerr << "The message broker " << current.endpoint().address() << (removed ? " removed" : " closed")
              << " the consumer " << ids.connectionId << ":" << consumer.sessionValue << ":"
              << oldValue << " of " << destinationText(consumer)
              << (consumer.subscriptionName.empty() ? std::string()
                                                    : " (durable subscription " + consumer.subscriptionName + ")")
              << "; subscribing again." << std::endl;
    // Its messages not yet acknowledged mean nothing to the broker any more.
    target.session->forgetUnacknowledged(oldValue);

    Resubscriptions::Entry resubscription;
    resubscription.consumer = target.consumer;
    resubscription.oldValue = oldValue;
    // Set once for the exchange; subscribeAgain() hands it on unchanged, so the time the broker
    // takes over the removal is missing for the new subscription.
    resubscription.deadline
        = Clock::now() + std::chrono::milliseconds(current.endpoint().options.connectionTimeout);
    if (removed) {
        subscribeAgain(current, resubscription);
        return;
    }
    // The broker expects the consumer to leave, as ActiveMQ's own clients
    // do; its answer tells whether it had removed it itself already.
    StructurePtr remove
        = Commands::removeInfo(Commands::consumerId(ids.connectionId, consumer.sessionValue, oldValue), -1);
    const std::int32_t id = requests.nextId();
    remove->setNumber(Index::CommandId, id);
    remove->setNumber(Index::ResponseRequired, 1);
    resubscription.removal = true;
    // Noted under its number before it is sent. Should sending fail, the exception ends the link
    // and readerThread() clears the entry.
    resubscriptions.sent(id, resubscription);
    current.send(*remove);
}

// Sends the subscription under the consumer's present number and returns; the answer comes back
// through resubscriptionAnswered(). Only the ids are used from the snapshot, which is why this
// also works during a handshake, when the snapshot has no link yet.
void ConnectionCore::subscribeAgain(Link& current, Resubscriptions::Entry resubscription)
{
    const ConsumerCore& consumer = *resubscription.consumer;
    if (consumer.closed.load()) {
        // Closed here meanwhile: nothing to make again.
        std::lock_guard<std::mutex> lock(mutex);
        registry.forgetRetired(resubscription.oldValue);
        return;
    }
    LinkSnapshot ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids = currentLinkLocked();
    }
    StructurePtr info = Handshake::consumerInfo(consumer, ids.connectionId, ids.clientId, uri.topicPrefetch);
    const std::int32_t id = requests.nextId();
    info->setNumber(Index::CommandId, id);
    info->setNumber(Index::ResponseRequired, 1);
    resubscription.removal = false;
    resubscriptions.sent(id, std::move(resubscription));
    current.send(*info);
}

// Returns false for an answer that belongs to an ordinary request, which handleFrame() then passes
// to the tracker. An entry gets here up to twice: with the answer to the removal, which leads to
// the new subscription, and with the answer to that subscription, which finishes it.
bool ConnectionCore::resubscriptionAnswered(Link& current, const StructurePtr& response)
{
    Resubscriptions::Entry done;
    if (!resubscriptions.answered(static_cast<std::int32_t>(response->number(ResponseIndex::CorrelationId)), done))
        return false;
    if (done.removal) {
        // It had removed the consumer itself already when the answer is an
        // exception; else it may still do so.
        if (!done.consumer->subscriptionName.empty() && response->type != Type::ExceptionResponse) {
            // For a durable subscription the next step is put off; checkResubscriptions() picks it
            // up once it is due. Without a subscription name, or after an exception, there is
            // nothing to wait for.
            resubscriptions.settle(done, Clock::now(),
                                   std::chrono::milliseconds(current.endpoint().options.connectionTimeout));
        } else {
            subscribeAgain(current, done);
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        registry.forgetRetired(done.oldValue);
    }
    const ConsumerCore& consumer = *done.consumer;
    if (response->type == Type::ExceptionResponse) {
        const Field& exception = response->at(ResponseIndex::Exception);
        // Thrown on the reading thread, this gives up the whole link rather than leave the
        // application with a consumer that silently gets nothing. During a handshake it makes the
        // attempt fail.
        throw std::runtime_error("the message broker refused to subscribe again to " + destinationText(consumer) + ": "
                                 + (exception.throwable ? exception.throwable->describe() : std::string("(no details)")));
    }
    bool stillWanted = false;
    std::string connectionId;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stillWanted = registry.holds(done.consumer);
        connectionId = currentConnectionId;
    }
    if (!stillWanted) {
        // Closed here while the broker was taking it: its RemoveInfo may have
        // gone out ahead of the ConsumerInfo.
        send(current, Commands::removeInfo(
                          Commands::consumerId(connectionId, consumer.sessionValue, consumer.value.load()), -1));
        return true;
    }
    std::cerr << "Subscribed again to " << destinationText(consumer) << "." << std::endl;
    return true;
}

// Sends the subscriptions whose waiting time is over and returns when to look again. The hour
// stands for having no appointment of its own; readLoop() waits at most a second in any case. An
// answer that is overdue raises an exception and so ends the link.
ConnectionCore::Clock::time_point ConnectionCore::checkResubscriptions(Link& current)
{
    const auto now = Clock::now();
    auto next = now + std::chrono::hours(1);
    if (resubscriptions.empty())
        return next;
    for (Resubscriptions::Entry& due : resubscriptions.due(now, next))
        subscribeAgain(current, std::move(due));
    if (const Resubscriptions::Entry* late = resubscriptions.overdue(now))
        throw std::runtime_error("no answer from the message broker within "
                                 + std::to_string(current.endpoint().options.connectionTimeout)
                                 + " ms to subscribing again to " + destinationText(*late->consumer));
    return next;
}

// The link is dropped before the waiting requests are failed, so that a thread woken by this no
// longer finds it. Failing them also matters for reconnecting: a thread that waits in announce()
// holds setupMutex, which connectWithRetries() needs for its next attempt.
void ConnectionCore::linkLost(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        linkUp = false;
        link.reset();
    }
    requests.failAll("connection to the message broker lost: " + reason);
}

// Returns false when the wait should be given up. close() wakes it at once; any other cancellation
// is seen only after the full time, so callers keep the time short.
bool ConnectionCore::sleepUnlessClosing(std::int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return closing.load(); });
    lock.unlock();
    return !cancelled();
}

// The flag is stored before the sessions are listed. A session created at the same moment is then
// either in the list or reads the new flag after its registration in createSession(); in the other
// order it could miss the change.
void ConnectionCore::setStarted(bool value)
{
    started.store(value);
    std::vector<std::shared_ptr<SessionCore>> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        all = registry.sessions();
    }
    for (const auto& session : all)
        session->setStarted(value);
}

void ConnectionCore::setExceptionListener(cms::ExceptionListener* listener)
{
    listeners.setExceptionListener(listener);
}

cms::ExceptionListener* ConnectionCore::getExceptionListener() const
{
    return listeners.exceptionListener();
}

void ConnectionCore::setTransportListener(cms::TransportListener* listener)
{
    listeners.setTransportListener(listener);
}

// Without a client id chosen by the application the value belongs to the current link and can
// change with a reconnection.
std::string ConnectionCore::clientId() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return currentClientId;
}

// Registers the session here first and then tells the broker, undoing the registration if that
// fails. With failover and no link, the session is returned all the same and made known to the
// broker by the next handshake.
std::shared_ptr<SessionCore> ConnectionCore::createSession(cms::Session::AcknowledgeMode mode)
{
    if (closing.load())
        throw cms::CMSException("The connection is closed");
    std::lock_guard<std::mutex> setup(setupMutex);
    std::int64_t value;
    {
        std::lock_guard<std::mutex> lock(mutex);
        value = registry.nextSessionValue();
    }
    // The session gets a weak reference, because the registry holds the session; a strong one
    // would form a ring that keeps both alive.
    auto session = SessionCore::create(std::weak_ptr<AckSink>(shared_from_this()), value, mode, uri.topicPrefetch);
    LinkSnapshot current;
    bool refused = false;
    {
        // Checked where close() takes its list of sessions, so that a
        // session is either in that list or never registered.
        std::lock_guard<std::mutex> lock(mutex);
        refused = closing.load();
        if (!refused) {
            registry.addSession(session);
            current = currentLinkLocked();
        }
    }
    if (refused) {
        session->close();
        throw cms::CMSException("The connection is closed");
    }
    session->setStarted(started.load());
    announce(current.link, Commands::sessionInfo(current.connectionId, value), "Cannot create the session",
             "creating the session", [this, &session] {
                 {
                     std::lock_guard<std::mutex> lock(mutex);
                     registry.removeSession(session);
                 }
                 session->close();
             });
    return session;
}

// Checks that connection and session are open, registers the consumer and then subscribes. If the
// broker refuses, the consumer is marked closed and removed from both the registry and the session
// before the exception reaches the caller.
std::shared_ptr<ConsumerCore> ConnectionCore::createConsumer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                             const std::string& topicName,
                                                             const ConsumerOptions& options,
                                                             const std::string& subscriptionName)
{
    if (closing.load())
        throw cms::CMSException("The connection is closed");
    if (session->isClosed())
        throw cms::CMSException("The session is closed");
    // The broker keeps a durable subscription under the client id; one made
    // up per link would leave it behind at every reconnect.
    if (!subscriptionName.empty() && !linkIds.fixedClientId())
        throw cms::CMSException("A durable subscription needs a connection with a client id of its own");
    std::lock_guard<std::mutex> setup(setupMutex);
    std::shared_ptr<ConsumerCore> consumer;
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing.load())
            throw cms::CMSException("The connection is closed");
        // Registered before the broker hears of it: its first messages can arrive before this
        // thread has seen the answer, and route() drops messages for numbers it does not find.
        consumer = registry.addConsumer(session, session->value(), topicName, subscriptionName, queue, options);
        current = currentLinkLocked();
    }
    session->addConsumer(consumer);
    announce(current.link, Handshake::consumerInfo(*consumer, current.connectionId, current.clientId, uri.topicPrefetch),
             "Cannot subscribe to " + destinationText(*consumer), "subscribing to " + destinationText(*consumer),
             [this, &session, &consumer] {
                 consumer->closed.store(true);
                 {
                     std::lock_guard<std::mutex> lock(mutex);
                     registry.removeConsumer(consumer->value);
                 }
                 session->forgetConsumer(*consumer);
             });
    return consumer;
}

// Tells the broker about something just registered; the caller holds setupMutex. An answer is
// checked for a refusal. A missing one, or no link at all, is accepted under failover, as the next
// handshake will announce the object, and is an error otherwise. On any exception forget() takes
// the registration back.
void ConnectionCore::announce(const std::shared_ptr<Link>& current, const StructurePtr& command,
                              const std::string& refusal, const std::string& lostWhile,
                              const std::function<void()>& forget)
{
    try {
        if (current) {
            const StructurePtr response
                = requestWaiting(current, command, current->endpoint().options.connectionTimeout);
            ResponseCheck::check(response, refusal, linkIds.fixedClientId());
            // Under failover the link that went down meanwhile comes back
            // with everything registered.
            if (!response && !uri.failover)
                throw cms::CMSException("Connection to the message broker lost while " + lostWhile);
        } else if (!uri.failover || gaveUp.load()) {
            throw cms::CMSException("Not connected to the message broker");
        }
        // Under failover what is made while the broker is away is registered
        // when the connection is restored.
    } catch (...) {
        forget();
        throw;
    }
}

// Marks the consumer closed, lets a delivery in progress finish and then removes it, so that its
// listener is not cut off in the middle. A second call finds nothing to remove and returns without
// sending anything.
void ConnectionCore::closeConsumer(const std::shared_ptr<SessionCore>& session,
                                   const std::shared_ptr<ConsumerCore>& consumer)
{
    consumer->closed.store(true);
    session->waitForDelivery();
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!registry.removeConsumer(consumer->value))
            return;
        current = currentLinkLocked();
    }
    session->forgetConsumer(*consumer);
    if (current.link) {
        StructurePtr id = Commands::consumerId(current.connectionId, consumer->sessionValue, consumer->value);
        sendOrShutDown(*current.link, Commands::removeInfo(std::move(id), -1));
    }
}

// Goes from the inside out: consumers, producers, the session itself, and last the notice to the
// broker. Calling it again is harmless, because removeSession() then returns false.
void ConnectionCore::closeSession(const std::shared_ptr<SessionCore>& session)
{
    for (const auto& consumer : session->consumers())
        closeConsumer(session, consumer);
    std::vector<std::shared_ptr<ProducerCore>> sessionProducers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessionProducers = producers.ofSession(session->value());
    }
    for (const auto& producer : sessionProducers)
        closeProducer(producer);
    session->close();
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!registry.removeSession(session))
            return;
        current = currentLinkLocked();
    }
    if (current.link)
        sendOrShutDown(*current.link,
                       Commands::removeInfo(Commands::sessionId(current.connectionId, session->value()), -2));
}

// Follows the same steps as createConsumer(). The producer belongs to its session by the session's
// number, by which closeSession() finds it later.
std::shared_ptr<ProducerCore> ConnectionCore::createProducer(const std::shared_ptr<SessionCore>& session, bool queue,
                                                             const std::string& name)
{
    if (closing.load())
        throw cms::CMSException("The connection is closed");
    if (session->isClosed())
        throw cms::CMSException("The session is closed");
    std::lock_guard<std::mutex> setup(setupMutex);
    std::shared_ptr<ProducerCore> producer;
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing.load())
            throw cms::CMSException("The connection is closed");
        producer = producers.add(session->value(), queue ? Type::Queue : Type::Topic, name);
        current = currentLinkLocked();
    }
    announce(current.link, Handshake::producerInfo(*producer, current.connectionId),
             "Cannot make a producer for " + destinationText(*producer),
             "making a producer for " + destinationText(*producer), [this, &producer] {
                 producer->closed.store(true);
                 std::lock_guard<std::mutex> lock(mutex);
                 producers.remove(producer);
             });
    return producer;
}

// Sends one message over the link of this moment and returns the values it was stamped with.
// Failover does not extend to it: a message that fails is reported to the caller and not kept for
// the next link. A persistent message waits for the broker's answer, any other returns once it is
// written.
ProducedMessage::Stamp ConnectionCore::sendMessage(const std::shared_ptr<ProducerCore>& producer,
                                                   const ProducedMessage& message, bool persistent, int priority,
                                                   long long timeToLive)
{
    if (closing.load())
        throw cms::CMSException("The connection is closed");
    if (producer->closed.load())
        throw cms::CMSException("The producer is closed");
    const std::string where = destinationText(*producer);
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = currentLinkLocked();
    }
    // Waiting for a broker that is away would hold up the caller for as
    // long as it stays away; the caller knows better whether to try again.
    if (!current.link)
        throw cms::CMSException("Not connected to the message broker; the message to " + where + " was not sent");

    MessageEncoder::Headers headers;
    // The producer id names the connection from the same snapshot as the link. Should the link
    // break in between, sending fails on the old one; the message cannot reach a new link under
    // the old id.
    headers.producerId = Commands::producerId(current.connectionId, producer->sessionValue, producer->value);
    headers.destination = Commands::destination(producer->destinationType, producer->destinationName);
    // fetch_add() returns the old value, so a producer at 4 sends its next message as number 5.
    // Threads that share a producer get different numbers, and a message that cannot be encoded
    // leaves a gap.
    headers.sequence = producer->sequence.fetch_add(1) + 1;
    headers.persistent = persistent;
    headers.priority = priority;
    headers.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Sent at 1700000000000 with 5000 ms to live, a message expires at 1700000005000. A time to
    // live of zero or less gives 0, which stands for no expiry.
    headers.expiration = timeToLive > 0 ? headers.timestamp + timeToLive : 0;
    StructurePtr command;
    try {
        command = message.encode(headers);
    } catch (const ProtocolError& error) {
        throw cms::CMSException("Cannot send the message to " + where + ": " + error.what());
    }

    ProducedMessage::Stamp stamp;
    stamp.messageId = MessageDecoder::messageIdText(command->object(MessageIndex::MessageId).get());
    stamp.deliveryMode = persistent ? cms::Message::PERSISTENT : cms::Message::NON_PERSISTENT;
    stamp.priority = priority;
    stamp.timestamp = headers.timestamp;
    stamp.expiration = headers.expiration;

    if (persistent) {
        // The broker answers once it has taken the message.
        StructurePtr response;
        try {
            response = requestWaiting(current.link, command, persistentSendTimeoutMs);
        } catch (const cms::CMSException& exception) {
            // After a timeout, as after a lost link below, the message may have been taken with
            // just the answer missing. A caller that sends again must reckon with a duplicate.
            throw cms::CMSException(exception.getMessage() + " to the message sent to " + where
                                    + "; the broker may or may not have it");
        }
        if (!response)
            throw cms::CMSException("Connection to the message broker lost while sending a message to " + where
                                    + "; the broker may or may not have it");
        ResponseCheck::check(response, "The message broker refused the message to " + where, false);
        return stamp;
    }
    try {
        // No answer is awaited for a message that is not persistent, so returning normally says
        // that it was written to the link, not that the broker took it.
        send(*current.link, command);
    } catch (std::exception& error) {
        // The reader notices the broken link and reports it.
        current.link->shutdown();
        throw cms::CMSException("Cannot send the message to " + where + ": " + error.what());
    }
    return stamp;
}

// The flag turns away later sendMessage() calls; one that has already passed its check may still
// go out. Repeated calls end at remove().
void ConnectionCore::closeProducer(const std::shared_ptr<ProducerCore>& producer)
{
    producer->closed.store(true);
    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!producers.remove(producer))
            return;
        current = currentLinkLocked();
    }
    if (current.link) {
        StructurePtr id = Commands::producerId(current.connectionId, producer->sessionValue, producer->value);
        sendOrShutDown(*current.link, Commands::removeInfo(std::move(id), -1));
    }
}

// Tests for the link and its generation but not for linkUp, because restored consumers can receive
// messages while the handshake is still running. An acknowledgement from an earlier link is
// dropped. Sending happens outside the mutex, so a slow link does not hold up other threads.
void ConnectionCore::acknowledge(std::uint64_t ackGeneration, const StructurePtr& ack)
{
    std::shared_ptr<Link> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ackGeneration != generation || !link)
            return;
        current = link;
    }
    sendOrShutDown(*current, ack);
}

std::uint64_t ConnectionCore::linkGeneration() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return generation;
}

// The first call does the work and later ones return at once, possibly before it is finished. The
// sessions are closed while the link is still there to carry their removals; then the broker is
// told, the link shut down and the reader ended.
void ConnectionCore::close()
{
    if (closing.exchange(true))
        return;
    {
        // Looks idle but is needed: sleepUnlessClosing() checks the flag under this mutex. Without
        // taking it once, the notification could fall between that check and the start of the wait
        // and be lost, and the sleep would run its full time.
        std::lock_guard<std::mutex> lock(mutex);
    }
    changed.notify_all();

    std::vector<std::shared_ptr<SessionCore>> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        all = registry.sessions();
    }
    for (const auto& session : all)
        closeSession(session);

    LinkSnapshot current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = currentLinkLocked();
    }
    // True when a listener called on the reader thread closes the connection. That thread can
    // neither wait for the broker's answer, which it would have to read itself, nor join itself.
    const bool onReader = std::this_thread::get_id() == readerId.load();
    // Without a running reader, as during connect(), nobody would deliver the answer, so the
    // farewell is left out.
    if (current.link && reader.joinable() && !onReader) {
        // Leave in order: the broker forgets the connection at once instead
        // of when it notices the socket is gone.
        try {
            requestWaiting(current.link, Commands::removeInfo(Commands::connectionId(current.connectionId), -1),
                           closeTimeoutMs);
            send(*current.link, Commands::shutdownInfo());
        } catch (std::exception&) {
        }
    }
    std::shared_ptr<Link> last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Read again, because the link may have changed during the wait. This also catches one
        // whose handshake is still running, which the snapshot above leaves out; shutting it down
        // makes that attempt fail.
        last = link;
    }
    if (last)
        last->shutdown();
    if (reader.joinable()) {
        // A detached reader sees the closing flag once the listener returns and ends by itself;
        // its own reference keeps the core alive until then. From any other thread, join() makes
        // sure that the reader has finished before close() returns.
        if (onReader)
            reader.detach();
        else
            reader.join();
    }
}

} // namespace openwire
