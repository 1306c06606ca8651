/*
 * Keeps a queue of finished message ids for each consumer and turns its front into range
 * acknowledgements. note() adds an id and may emit a delivered ack, which removes nothing, or a
 * standard ack that sheds the oldest ids; through() acknowledges the queue up to a position. Both
 * only append to out, and the caller does the sending. Positions must not fall from one note() to
 * the next, since through() finds its end by binary search.
 */
#include "ackledger.h"

#include "commands.h"

#include <algorithm>

namespace openwire {

AckLedger::AckLedger(std::int32_t window, std::size_t limit)
    : window(std::max<std::int32_t>(1, window))
    , limit(std::max<std::size_t>(1, limit))
{
}

void AckLedger::note(std::uint64_t position, std::uint64_t generation, const StructurePtr& consumerId,
                     const StructurePtr& destination, const StructurePtr& messageId, std::vector<LedgerAck>& out,
                     std::int32_t consumerWindow)
{
    if (!consumerId || !destination || !messageId)
        return;
    Consumer& consumer = consumers[consumerId->number(ConsumerIdIndex::Value)];
    if (consumer.generation != generation) {
        // A newer broker connection: the older one's messages died with it.
        consumer.held.clear();
        consumer.sinceWindowAck = 0;
        consumer.generation = generation;
    }
    if (consumer.held.empty()) {
        // The ids of the consumer and its topic as the current link knows them.
        consumer.consumerId = consumerId;
        consumer.destination = destination;
    }
    HeldId id;
    id.position = position;
    id.producerSequence = messageId->number(MessageIdIndex::ProducerSequenceId);
    id.brokerSequence = messageId->number(MessageIdIndex::BrokerSequenceId);
    id.producerId = messageId->object(MessageIdIndex::ProducerId);
    // An id with a text view is kept whole because rebuild() sets only the producer id and the two
    // sequences. Otherwise a producer equal to the previous one gives way to the previous pointer,
    // so a run of messages from one producer shares a single object.
    if (messageId->at(MessageIdIndex::TextView).present)
        id.whole = messageId;
    else if (!consumer.held.empty() && sameProducer(consumer.held.back().producerId, id.producerId))
        id.producerId = consumer.held.back().producerId;
    consumer.held.push_back(std::move(id));

    // With a window of 100 the 100th message yields a delivered ack with count 100, and the
    // counting starts again. The ids stay held for a later standard ack.
    if (++consumer.sinceWindowAck >= (consumerWindow > 0 ? consumerWindow : window)) {
        // The newest message: the broker's window then reaches a whole
        // window past it.
        StructurePtr newest = rebuild(consumer.held.back());
        out.push_back(LedgerAck{generation, Commands::messageAck(consumer.destination, consumer.consumerId, newest,
                                                                 newest, consumer.sinceWindowAck,
                                                                 Commands::deliveredAck)});
        consumer.sinceWindowAck = 0;
    }
    // With a limit of 1000 the 1001st id sends off the oldest 250 and leaves 751, so without other
    // acks the next such ack comes 250 messages later.
    if (consumer.held.size() > limit) {
        // A quarter at a time, so that this costs one ack per many messages.
        const std::size_t count = std::max<std::size_t>(1, limit / 4);
        early += count;
        out.push_back(acknowledgeFront(consumer, count));
        if (!limitReached)
            limitNoticeDue = true;
        limitReached = true;
    }
}

void AckLedger::through(std::uint64_t position, std::uint64_t currentGeneration, std::vector<LedgerAck>& out)
{
    for (auto entry = consumers.begin(); entry != consumers.end();) {
        Consumer& consumer = entry->second;
        // These ids belong to another connection, so the whole entry goes without an ack.
        if (consumer.generation != currentGeneration) {
            entry = consumers.erase(entry);
            continue;
        }
        // Finds the first id past position, so one exactly at position is included: held positions
        // 3, 5 and 9 with position 5 give a count of 2.
        const auto end = std::upper_bound(consumer.held.begin(), consumer.held.end(), position,
                                          [](std::uint64_t p, const HeldId& id) { return p < id.position; });
        const auto count = static_cast<std::size_t>(end - consumer.held.begin());
        // acknowledgeFront() reads the front of the queue, so an empty range must not reach it.
        if (count > 0)
            out.push_back(acknowledgeFront(consumer, count));
        ++entry;
    }
    // held() sums over all consumers, while the limit applies to each. With a limit of 1000, fewer
    // than 500 ids in total let the next overflow raise the notice again.
    if (limitReached && held() < limit / 2)
        limitReached = false;
}

void AckLedger::forgetConsumer(std::int64_t consumerValue)
{
    consumers.erase(consumerValue);
}

std::size_t AckLedger::held() const
{
    std::size_t total = 0;
    for (const auto& entry : consumers)
        total += entry.second.held.size();
    return total;
}

bool AckLedger::takeLimitNotice()
{
    const bool due = limitNoticeDue;
    limitNoticeDue = false;
    return due;
}

StructurePtr AckLedger::rebuild(const HeldId& id)
{
    if (id.whole)
        return id.whole;
    StructurePtr messageId = DataStructure::create(Type::MessageId);
    messageId->setObject(MessageIdIndex::ProducerId, id.producerId);
    messageId->setNumber(MessageIdIndex::ProducerSequenceId, id.producerSequence);
    messageId->setNumber(MessageIdIndex::BrokerSequenceId, id.brokerSequence);
    return messageId;
}

// Errs toward false: a nested object, an array or a throwable on either side counts as different
// without being compared. That merely costs the sharing, whereas a wrong true would put another
// producer's id into an ack.
bool AckLedger::sameProducer(const StructurePtr& a, const StructurePtr& b)
{
    if (a == b)
        return true;
    if (!a || !b || a->type != b->type || a->fields.size() != b->fields.size())
        return false;
    for (std::size_t i = 0; i < a->fields.size(); ++i) {
        const Field& x = a->fields[i];
        const Field& y = b->fields[i];
        if (x.number != y.number || x.present != y.present || x.data != y.data || x.object || y.object
            || !x.array.empty() || !y.array.empty() || x.throwable || y.throwable)
            return false;
    }
    return true;
}

// Needs at least one id held. Both ends are rebuilt before the erase removes them: held positions
// 3, 5 and 9 with count 2 give an ack from 3 to 5 with a message count of 2, and 9 stays.
LedgerAck AckLedger::acknowledgeFront(Consumer& consumer, std::size_t count)
{
    count = std::min(count, consumer.held.size());
    StructurePtr first = rebuild(consumer.held.front());
    StructurePtr last = rebuild(consumer.held[count - 1]);
    LedgerAck result{consumer.generation,
                     Commands::messageAck(consumer.destination, consumer.consumerId, std::move(first),
                                          std::move(last), static_cast<std::int32_t>(count))};
    consumer.held.erase(consumer.held.begin(), consumer.held.begin() + static_cast<std::ptrdiff_t>(count));
    return result;
}

} // namespace openwire
