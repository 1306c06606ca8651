/*
 * Sends a new link's opening commands through the caller's request function and checks each answer
 * before the next command goes out. The login announces the connection; restoring then names the
 * sessions and, last, the consumers still open. A check that raises ends the sequence there, and
 * the remaining commands are not sent.
 */
#include "handshake.h"

#include "commands.h"
#include "consumercore.h"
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
    // Sessions go before consumers, because each consumer's command refers to its session by
    // sessionValue.
    for (const auto& session : sessions)
        ResponseCheck::check(request(Commands::sessionInfo(connectionId, session->value())),
                             "The message broker refused to restore a session", fixedClientId);
    for (const auto& consumer : consumers) {
        // Read just before each command, as the flag may be set while earlier requests wait for
        // their answers.
        if (consumer->closed.load())
            continue;
        ResponseCheck::check(request(Commands::consumerInfo(connectionId, consumer->sessionValue, consumer->value,
                                                            consumer->topicName, clientId, prefetch,
                                                            consumer->subscriptionName)),
                             "The message broker refused to restore the subscription to topic "
                                 + consumer->topicName,
                             fixedClientId);
    }
}

} // namespace openwire
