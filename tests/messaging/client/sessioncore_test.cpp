// A session's acknowledgements go to the sink it was handed, in batches of
// half the prefetch window and the rest once nothing more comes, and
// nowhere once the sink is gone.

#include "commands.h"
#include "messagelistener.h"
#include "sessioncore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace openwire;

namespace {

// Stands where the link would be and keeps what the session sends. Acknowledgements may arrive on
// the session's delivery thread while the test waits, so the mutex guards both vectors, and their
// entries with the same index belong together.
class RecordingSink : public AckSink
{
public:
    void acknowledge(std::uint64_t generation, const StructurePtr& ack) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        generations.push_back(generation);
        acks.push_back(ack);
        changed.notify_all();
    }
    // Differs on purpose from the generations the deliveries carry (3 and 1), so a session that
    // stamped its acknowledgements with the current link's number would be caught.
    std::uint64_t linkGeneration() const override { return 7; }

    // Waits (bounded) until count acknowledgements came; false if not.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return acks.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> generations;
    std::vector<StructurePtr> acks;
};

class IgnoringListener : public cms::MessageListener
{
public:
    void onMessage(const cms::Message*) override {}
};

// A message that could not be taken: acknowledged without delivery.
Delivery dropped(const std::shared_ptr<ConsumerCore>& consumer, std::uint64_t generation)
{
    Delivery delivery;
    delivery.consumer = consumer;
    delivery.generation = generation;
    // Takes the consumer's id as it is at this moment; a later change of its value would not alter
    // the delivery.
    delivery.consumerId = Commands::consumerId("ID:test", consumer->sessionValue, consumer->value.load());
    delivery.destination = Commands::topic("alarms");
    // Any structure will do as the message id, since these tests never look at it.
    delivery.messageId = Commands::topic("a message id");
    return delivery;
}

} // namespace

TEST(SessionCore, AcknowledgesThroughItsSinkInBatchesAndTheRestWhenIdle)
{
    auto sink = std::make_shared<RecordingSink>();
    IgnoringListener listener;
    // Prefetch 4: acknowledged two at a time.
    auto session = SessionCore::create(sink, 1, cms::Session::AUTO_ACKNOWLEDGE, 4);
    auto consumer = std::make_shared<ConsumerCore>(1, 1, "alarms", std::string());
    // The consumer keeps a bare pointer, so the listener has to outlive it; it is declared before
    // the session and the consumer and therefore destroyed after them.
    consumer->listener.store(&listener);
    session->addConsumer(consumer);
    std::vector<Delivery> batch;
    for (int i = 0; i < 3; ++i)
        batch.push_back(dropped(consumer, 3));
    // Queued before the session is started, so all three deliveries are waiting together. With
    // half of prefetch 4 as the batch size, the first two share one acknowledgement, and the
    // third, too few for a batch, gets its own once the queue is empty.
    session->enqueue(batch);
    session->setStarted(true);
    ASSERT_TRUE(sink->waitFor(2));
    session->close();
    std::lock_guard<std::mutex> lock(sink->mutex);
    // The wait above is content with two or more; only this check rules out one acknowledgement
    // per delivery, which would make three.
    EXPECT_EQ(sink->acks.size(), 2u);
    EXPECT_EQ(sink->generations, (std::vector<std::uint64_t>{3, 3}));
    // The position counts deliveries handled, not acknowledgements sent: three against two,
    // dropped ones included.
    EXPECT_EQ(session->deliveredPosition(), 3u);
}

TEST(SessionCore, WithoutItsSinkNothingIsAcknowledged)
{
    auto sink = std::make_shared<RecordingSink>();
    IgnoringListener listener;
    // The session gets only a weak pointer, so the reset below destroys the sink. Prefetch 2 makes
    // a batch of one, which means the single delivery would be acknowledged straight away if there
    // were a sink.
    auto session = SessionCore::create(std::weak_ptr<AckSink>(sink), 1, cms::Session::AUTO_ACKNOWLEDGE, 2);
    sink.reset();
    auto consumer = std::make_shared<ConsumerCore>(1, 1, "alarms", std::string());
    consumer->listener.store(&listener);
    session->addConsumer(consumer);
    std::vector<Delivery> batch;
    batch.push_back(dropped(consumer, 1));
    session->enqueue(batch);
    session->setStarted(true);
    // Still handled: its position moves on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With no sink there is nothing to be notified by, so the position is polled. The deadline
    // turns a stuck session into a failed check instead of a test that hangs.
    while (session->deliveredPosition() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(session->deliveredPosition(), 1u);
    session->close();
}
