/*
 * Replays a client's registrations to the broker over a caller-supplied request function, one
 * command at a time, each answer checked before the next command goes out. The order is login,
 * then restore, then restoreProducers, since consumers and producers name a session that the
 * broker must already know. Nothing here changes after construction, so the same object can serve
 * one link after another with different ids. A refusal ends the sequence by exception, leaving
 * what was already accepted registered on that link.
 */
#include "handshake.h"

#include "commands.h"
#include "consumercore.h"
#include "producercore.h"
#include "responsecheck.h"
#include "sessioncore.h"

namespace openwire {

Handshake::Handshake(std::string userName, std::string password, bool failover, int prefetch, bool fixedClientId)
    : userName(std::move(userName))
    , password(std::move(password))
    , failover(failover)
    , prefetch(prefetch)
    , fixedClientId(fixedClientId)
{
}

void Handshake::login(const Request& request, const std::string& connectionId, const std::string& clientId) const
{
    ResponseCheck::check(request(Commands::connectionInfo(connectionId, clientId, userName, password, failover)),
                         "The message broker refused the connection", fixedClientId);
}

void Handshake::restore(const Request& request, const std::string& connectionId, const std::string& clientId,
                        const std::vector<std::shared_ptr<SessionCore>>& sessions,
                        const std::vector<std::shared_ptr<ConsumerCore>>& consumers) const
{
    // All sessions go before the first consumer, because each ConsumerInfo refers to its session
    // by value.
    for (const auto& session : sessions)
        ResponseCheck::check(request(Commands::sessionInfo(connectionId, session->value())),
                             "The message broker refused to restore a session", fixedClientId);
    for (const auto& consumer : consumers) {
        // Looked at just before each request, not once up front: a consumer may be closed while an
        // earlier answer is awaited.
        if (consumer->closed.load())
            continue;
        ResponseCheck::check(request(consumerInfo(*consumer, connectionId, clientId, prefetch)),
                             std::string("The message broker refused to restore the subscription to ")
                                 + (consumer->queue ? "queue " : "topic ") + consumer->topicName,
                             fixedClientId);
    }
}

void Handshake::restoreProducers(const Request& request, const std::string& connectionId,
                                 const std::vector<std::shared_ptr<ProducerCore>>& producers) const
{
    for (const auto& producer : producers) {
        // A closed producer is skipped without ending the loop, so those after it are still
        // restored.
        if (producer->closed.load())
            continue;
        ResponseCheck::check(request(producerInfo(*producer, connectionId)),
                             "The message broker refused to restore the producer for "
                                 + producer->destinationName,
                             fixedClientId);
    }
}

StructurePtr Handshake::consumerInfo(const ConsumerCore& consumer, const std::string& connectionId,
                                     const std::string& clientId, int prefetch)
{
    const ConsumerOptions& options = consumer.options;
    // A prefetch of zero or less in the options counts as unset: with a default of 1000, an option
    // of 10 gives 10 and an option of 0 gives 1000.
    return Commands::consumerInfo(
        connectionId, consumer.sessionValue, consumer.value,
        consumer.queue ? Commands::queue(consumer.topicName) : Commands::topic(consumer.topicName), clientId,
        options.prefetchSize > 0 ? options.prefetchSize : prefetch, consumer.subscriptionName, options.exclusive,
        options.priority);
}

StructurePtr Handshake::producerInfo(const ProducerCore& producer, const std::string& connectionId)
{
    // Session and producer values come from the core unchanged; only the connection id is the
    // caller's.
    return Commands::producerInfo(connectionId, producer.sessionValue, producer.value,
                                  Commands::destination(producer.destinationType, producer.destinationName));
}

} // namespace openwire
