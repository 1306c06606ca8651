#include "sessioncore.h"

#include "commands.h"
#include "messagelistener.h"
#include "signalfreethreads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace openwire {

namespace {

// Ids of unacknowledged messages held per consumer of a client-acknowledge
// session at most: some 4 MB here, and a few seconds of a flood. The broker
// keeps the messages themselves meanwhile, and one that runs out of memory
// holds back the publishers (the alarm server); two default prefetch
// windows of small messages stay well within its usual memory limit.
const std::size_t unacknowledgedLimit = 64 * 1024;

} // namespace

SessionCore::SessionCore(std::weak_ptr<AckSink> acks, std::int64_t value,
                         cms::Session::AcknowledgeMode mode, int prefetch)
    : ackSink(std::move(acks))
    , sessionValue(value)
    , ackMode(mode)
    // Half the prefetch window: the broker never runs dry while a batch is
    // being collected.
    , ackBatch(std::max(1, prefetch / 2))
    , ledger(ackBatch, unacknowledgedLimit)
{
}

std::shared_ptr<SessionCore> SessionCore::create(std::weak_ptr<AckSink> acks, std::int64_t value,
                                                 cms::Session::AcknowledgeMode mode, int prefetch)
{
    auto session = std::make_shared<SessionCore>(std::move(acks), value, mode, prefetch);
    session->thread = SignalFreeThreads::start([session] { session->run(); });
    return session;
}

SessionCore::~SessionCore()
{
    close();
}

void SessionCore::addConsumer(const std::shared_ptr<ConsumerCore>& consumer)
{
    std::lock_guard<std::mutex> lock(mutex);
    members.push_back(consumer);
}

void SessionCore::forgetConsumer(const ConsumerCore& consumer)
{
    std::lock_guard<std::mutex> lock(mutex);
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&consumer](const std::shared_ptr<ConsumerCore>& c) { return c.get() == &consumer; }),
                  members.end());
    changed.notify_all();
}

std::vector<std::shared_ptr<ConsumerCore>> SessionCore::consumers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return members;
}

void SessionCore::enqueue(std::vector<Delivery>& batch)
{
    if (batch.empty())
        return;
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) {
            wasEmpty = queue.empty();
            for (Delivery& delivery : batch) {
                queued.fetch_add(delivery.cost);
                queue.push_back(std::move(delivery));
            }
        }
    }
    batch.clear();
    // The delivery thread waits only with an empty queue (or for a listener
    // or a start, which wake it themselves).
    if (wasEmpty)
        changed.notify_all();
}

void SessionCore::setStarted(bool value)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        started.store(value);
    }
    changed.notify_all();
}

void SessionCore::wake()
{
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
}

bool SessionCore::waitForRoom(std::size_t limit, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(roomMutex);
    waitingForRoom.store(true);
    const bool room = roomMade.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return queued.load() <= limit || closed.load(); });
    waitingForRoom.store(false);
    return room;
}

void SessionCore::waitForDelivery()
{
    if (std::this_thread::get_id() == deliveryThread.load())
        return;
    std::lock_guard<std::mutex> lock(deliveringMutex);
}

void SessionCore::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        closed.store(true);
        for (const auto& consumer : members)
            consumer->closed.store(true);
    }
    changed.notify_all();
    if (thread.joinable()) {
        if (std::this_thread::get_id() == deliveryThread.load())
            thread.detach(); // closed from a listener: the thread ends after it returns
        else
            thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
        queued.store(0);
    }
    {
        std::lock_guard<std::mutex> lock(ledgerMutex);
        ledger.clear();
    }
    { std::lock_guard<std::mutex> room(roomMutex); }
    roomMade.notify_all();
}

void SessionCore::acknowledgeThrough(std::uint64_t through)
{
    if (ackMode != cms::Session::CLIENT_ACKNOWLEDGE || closed.load())
        return;
    auto owner = ackSink.lock();
    if (!owner)
        return;
    const std::uint64_t current = owner->linkGeneration();
    std::lock_guard<std::mutex> lock(ledgerMutex);
    if (closed.load())
        return;
    ledger.through(through, current, ledgerOut);
    sendLedgerAcks(ledgerOut);
}

void SessionCore::forgetUnacknowledged(std::int64_t consumerValue)
{
    std::lock_guard<std::mutex> lock(ledgerMutex);
    ledger.forgetConsumer(consumerValue);
}

bool SessionCore::deliverable() const
{
    if (!started.load() || queue.empty())
        return false;
    const ConsumerCore& consumer = *queue.front().consumer;
    // Messages wait for a listener; those of closed consumers are dropped.
    return consumer.closed.load() || consumer.listener.load() != nullptr;
}

void SessionCore::run()
{
    deliveryThread.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "broker-delivery");
    std::deque<Delivery> batch;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!closed && !deliverable()) {
                if (pendingAckCount > 0) {
                    // Nothing more right now: acknowledge what was handled,
                    // after a moment's grace in case more is on its way.
                    if (changed.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::timeout
                        && !closed && !deliverable()) {
                        lock.unlock();
                        flushAcks();
                        lock.lock();
                    }
                } else {
                    changed.wait(lock);
                }
            }
            if (closed)
                break;
            // Take everything there is, so that the reader and this thread
            // meet at the lock once per batch rather than once per message.
            batch.swap(queue);
        }
        while (!batch.empty()) {
            if (!deliver(batch.front())) {
                // The rest waits in the queue, in order.
                std::lock_guard<std::mutex> lock(mutex);
                while (!batch.empty()) {
                    queue.push_front(std::move(batch.back()));
                    batch.pop_back();
                }
                break;
            }
            queued.fetch_sub(batch.front().cost);
            batch.pop_front();
            if (waitingForRoom.load()) {
                { std::lock_guard<std::mutex> room(roomMutex); }
                roomMade.notify_all();
            }
        }
    }
}

bool SessionCore::deliver(Delivery& delivery)
{
    ConsumerCore& consumer = *delivery.consumer;
    if (consumer.closed.load())
        return true; // dropped
    if (!started.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(deliveringMutex);
        // Read once: a listener removed since the queue was checked leaves
        // the message waiting for the next one.
        cms::MessageListener* listener = consumer.listener.load();
        if (!listener && !consumer.closed.load())
            return false;
        // A message that could not be taken is only acknowledged.
        if (listener && !consumer.closed.load() && delivery.message) {
            try {
                listener->onMessage(delivery.message.get());
            } catch (std::exception& exception) {
                std::cerr << "Message listener failed, message dropped: " << exception.what() << std::endl;
            } catch (...) {
                std::cerr << "Message listener failed with an unknown exception, message dropped." << std::endl;
            }
        }
    }
    const std::uint64_t at = lastPosition + 1;
    // One that came for an id the broker has closed since is not on its
    // books any more.
    if (delivery.consumerId && delivery.consumerId->number(ConsumerIdIndex::Value) == consumer.value.load()) {
        if (ackMode == cms::Session::CLIENT_ACKNOWLEDGE)
            noteInLedger(delivery, at);
        else
            noteForAck(delivery);
    }
    // After the listener's own writes and the ledger: whoever reads the
    // position finds both.
    lastPosition = at;
    position.store(at, std::memory_order_release);
    return true;
}

void SessionCore::noteInLedger(const Delivery& delivery, std::uint64_t at)
{
    if (!delivery.messageId || !delivery.consumerId || !delivery.destination)
        return;
    std::lock_guard<std::mutex> lock(ledgerMutex);
    // Half the consumer's own prefetch window, where its destination asks for one.
    const int prefetch = delivery.consumer->options.prefetchSize;
    ledger.note(at, delivery.generation, delivery.consumerId, delivery.destination, delivery.messageId, ledgerOut,
                prefetch > 0 ? std::max(1, prefetch / 2) : 0);
    sendLedgerAcks(ledgerOut);
    if (ledger.takeLimitNotice())
        std::cerr << "More than " << unacknowledgedLimit
                  << " messages from the message broker wait to be acknowledged; the oldest are acknowledged "
                     "without waiting, so they will not come again after a crash."
                  << std::endl;
}

void SessionCore::sendLedgerAcks(std::vector<LedgerAck>& acks)
{
    if (acks.empty())
        return;
    if (auto owner = ackSink.lock()) {
        for (const LedgerAck& due : acks)
            owner->acknowledge(due.generation, due.ack);
    }
    acks.clear();
}

void SessionCore::noteForAck(Delivery& delivery)
{
    if (!delivery.messageId || !delivery.consumerId || !delivery.destination)
        return;
    PendingAck& pending = pendingAcks[delivery.consumerId->number(ConsumerIdIndex::Value)];
    if (pending.count > 0 && pending.generation != delivery.generation) {
        // Came over a newer broker connection: the old one's unacknowledged
        // messages died with it.
        pendingAckCount -= pending.count;
        pending = PendingAck();
    }
    if (pending.count == 0) {
        pending.generation = delivery.generation;
        pending.consumerId = delivery.consumerId;
        pending.destination = delivery.destination;
        pending.first = delivery.messageId;
    }
    pending.last = delivery.messageId;
    ++pending.count;
    ++pendingAckCount;
    if (pending.count >= ackBatch) {
        if (auto owner = ackSink.lock())
            owner->acknowledge(pending.generation, Commands::messageAck(pending.destination, pending.consumerId,
                                                                         pending.first, pending.last, pending.count));
        pendingAckCount -= pending.count;
        pending = PendingAck();
    }
}

void SessionCore::flushAcks()
{
    auto owner = ackSink.lock();
    for (auto& entry : pendingAcks) {
        PendingAck& pending = entry.second;
        if (pending.count == 0)
            continue;
        if (owner)
            owner->acknowledge(pending.generation, Commands::messageAck(pending.destination, pending.consumerId,
                                                                         pending.first, pending.last, pending.count));
        pending = PendingAck();
    }
    pendingAcks.clear();
    pendingAckCount = 0;
}

} // namespace openwire
