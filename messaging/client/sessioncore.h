#ifndef PHAROLUX_OPENWIRE_SESSIONCORE_H
#define PHAROLUX_OPENWIRE_SESSIONCORE_H

#include "ackledger.h"
#include "acksink.h"
#include "consumercore.h"
#include "datastructure.h"
#include "message.h"
#include "session.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace openwire {

// A decoded message on its way to a listener, with what its acknowledgement needs.
struct Delivery
{
    std::shared_ptr<ConsumerCore> consumer;
    std::unique_ptr<cms::Message> message; // null: dropped, to be acknowledged only
    std::uint64_t generation = 0; // which broker connection it came over
    StructurePtr consumerId;
    StructurePtr destination;
    StructurePtr messageId;
    std::size_t cost = 0; // about the memory it holds while it waits
};

// A session: its consumers and the one delivery thread that hands their
// messages to the listeners in the broker's order and acknowledges them
// (auto-acknowledge), or notes them for the application to acknowledge by
// position (client-acknowledge).
class SessionCore
{
public:
    // Makes the session and starts its delivery thread, which keeps it alive
    // until close() (a session closed from one of its own listeners lives on
    // until that listener returns). Its acknowledgements go to acks while
    // that lives.
    static std::shared_ptr<SessionCore> create(std::weak_ptr<AckSink> acks, std::int64_t value,
                                               cms::Session::AcknowledgeMode mode, int prefetch);

    // Use create(); the constructor starts no thread.
    SessionCore(std::weak_ptr<AckSink> acks, std::int64_t value, cms::Session::AcknowledgeMode mode,
                int prefetch);
    ~SessionCore();

    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    std::int64_t value() const { return sessionValue; }
    cms::Session::AcknowledgeMode mode() const { return ackMode; }
    bool isClosed() const { return closed.load(); }

    void addConsumer(const std::shared_ptr<ConsumerCore>& consumer);
    void forgetConsumer(const ConsumerCore& consumer);
    std::vector<std::shared_ptr<ConsumerCore>> consumers() const;

    // From the connection's reader, in the broker's order.
    void enqueue(std::vector<Delivery>& batch);
    void setStarted(bool started);
    // A listener was set or removed: re-check what is waiting.
    void wake();
    // About the memory the messages waiting for delivery hold.
    std::size_t queuedCost() const { return queued.load(); }
    // Waits at most timeoutMs until that is no more than limit; true when so.
    bool waitForRoom(std::size_t limit, int timeoutMs);
    // Returns once no listener call is running (unless called from within
    // one).
    void waitForDelivery();

    // See cms::Session.
    std::uint64_t deliveredPosition() const { return position.load(std::memory_order_acquire); }
    void acknowledgeThrough(std::uint64_t through);
    // The broker no longer has the consumer with this value on the wire: the
    // ids of its unacknowledged messages mean nothing there any more.
    void forgetUnacknowledged(std::int64_t consumerValue);

    // Stops the delivery thread; no listener call after it returns.
    void close();

private:
    void run();
    bool deliverable() const;
    // False when the delivery has to wait (stopped, or no listener): it is
    // then neither handed over nor acknowledged.
    bool deliver(Delivery& delivery);
    void noteForAck(Delivery& delivery);
    void flushAcks();
    // Client-acknowledge: into the ledger, with what is due at once.
    void noteInLedger(const Delivery& delivery, std::uint64_t at);
    // Call with ledgerMutex held, so that acks go out in the order made.
    void sendLedgerAcks(std::vector<LedgerAck>& acks);

    struct PendingAck
    {
        std::uint64_t generation = 0;
        StructurePtr consumerId;
        StructurePtr destination;
        StructurePtr first;
        StructurePtr last;
        std::int32_t count = 0;
    };

    const std::weak_ptr<AckSink> ackSink;
    const std::int64_t sessionValue;
    const cms::Session::AcknowledgeMode ackMode;
    const std::int32_t ackBatch;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Delivery> queue;
    std::vector<std::shared_ptr<ConsumerCore>> members;
    // Both change under mutex, so that the delivery thread's wait sees it;
    // atomic for the reads between locks.
    std::atomic<bool> started{false};
    std::atomic<bool> closed{false};

    std::atomic<std::size_t> queued{0};
    std::mutex roomMutex;
    std::condition_variable roomMade;
    std::atomic<bool> waitingForRoom{false};

    std::mutex deliveringMutex; // held during a listener call
    std::thread thread;
    // Set by the thread itself: read where the handle may be joined meanwhile.
    std::atomic<std::thread::id> deliveryThread{};

    // Delivery thread only.
    std::map<std::int64_t, PendingAck> pendingAcks;
    std::int32_t pendingAckCount = 0;
    std::uint64_t lastPosition = 0;

    // Published after each message done with (release), read anywhere.
    std::atomic<std::uint64_t> position{0};

    // Client-acknowledge only: the ledger of what waits for acknowledgeThrough.
    std::mutex ledgerMutex;
    AckLedger ledger;
    std::vector<LedgerAck> ledgerOut;
};

} // namespace openwire

#endif
