/*
 * Builds the commands and ids that a client sends to an OpenWire broker, as generic structures
 * whose fields are filled by index. The id builders come first, and the info builders nest their
 * results. Nothing is sent or remembered here: the caller picks the numbers in the ids and must
 * use the same ones again to mean the same object. Names and credentials are taken as UTF-8 and
 * converted to the modified UTF-8 of the wire.
 */
#include "commands.h"

#include "modifiedutf8.h"

namespace openwire {

StructurePtr Commands::wireFormatInfo(int version, const PrimitiveMap& options)
{
    StructurePtr info = DataStructure::create(Type::WireFormatInfo);
    Field& magic = info->at(WireFormatIndex::Magic);
    // The eight bytes go straight into the field, so its present flag is set by hand too.
    magic.present = true;
    magic.data = "ActiveMQ";
    info->setNumber(WireFormatIndex::Version, version);
    // The encoded map is binary, not text, so it skips fromUtf8, which would change its bytes:
    // modified UTF-8 spells a zero byte as two bytes.
    info->setString(WireFormatIndex::Properties, options.encode());
    return info;
}

StructurePtr Commands::connectionId(const std::string& value)
{
    StructurePtr id = DataStructure::create(Type::ConnectionId);
    id->setString(0, ModifiedUtf8::fromUtf8(value));
    return id;
}

StructurePtr Commands::sessionId(const std::string& connectionId, std::int64_t value)
{
    StructurePtr id = DataStructure::create(Type::SessionId);
    id->setString(SessionIdIndex::ConnectionId, ModifiedUtf8::fromUtf8(connectionId));
    id->setNumber(SessionIdIndex::Value, value);
    return id;
}

// The id repeats the connection's string and the session's number instead of nesting a session id.
// Consumer 2 of session 1 on connection "c" is ("c", 1, 2), so value has to be unique within its
// session only.
StructurePtr Commands::consumerId(const std::string& connectionId, std::int64_t sessionValue, std::int64_t value)
{
    StructurePtr id = DataStructure::create(Type::ConsumerId);
    id->setString(ConsumerIdIndex::ConnectionId, ModifiedUtf8::fromUtf8(connectionId));
    id->setNumber(ConsumerIdIndex::SessionId, sessionValue);
    id->setNumber(ConsumerIdIndex::Value, value);
    return id;
}

StructurePtr Commands::producerId(const std::string& connectionId, std::int64_t sessionValue, std::int64_t value)
{
    StructurePtr id = DataStructure::create(Type::ProducerId);
    id->setString(ProducerIdIndex::ConnectionId, ModifiedUtf8::fromUtf8(connectionId));
    // The fields are set by index, so this order is free; the parameters come in the same order as
    // for consumerId.
    id->setNumber(ProducerIdIndex::Value, value);
    id->setNumber(ProducerIdIndex::SessionId, sessionValue);
    return id;
}

StructurePtr Commands::topic(const std::string& name)
{
    return destination(Type::Topic, name);
}

StructurePtr Commands::queue(const std::string& name)
{
    return destination(Type::Queue, name);
}

// The whole name becomes the physical name, so options after a "?" must be taken off before the
// call. The type alone tells a topic from a queue of the same name.
StructurePtr Commands::destination(std::uint8_t type, const std::string& name)
{
    StructurePtr destination = DataStructure::create(type);
    destination->setString(DestinationIndex::PhysicalName, ModifiedUtf8::fromUtf8(name));
    return destination;
}

StructurePtr Commands::connectionInfo(const std::string& connectionId, const std::string& clientId,
                                      const std::string& userName, const std::string& password, bool faultTolerant)
{
    namespace I = ConnectionInfoIndex;
    StructurePtr info = DataStructure::create(Type::ConnectionInfo);
    // Asks the broker to answer the command, which is how a refused login gets back to the client.
    info->setNumber(Index::ResponseRequired, 1);
    // Qualified because the parameter connectionId hides the method of that name.
    info->setObject(I::ConnectionId, Commands::connectionId(connectionId));
    info->setString(I::ClientId, ModifiedUtf8::fromUtf8(clientId));
    // An empty password or user name leaves its field unset, which differs on the wire from
    // sending an empty string. The client id above is set even when empty.
    if (!password.empty())
        info->setString(I::Password, ModifiedUtf8::fromUtf8(password));
    if (!userName.empty())
        info->setString(I::UserName, ModifiedUtf8::fromUtf8(userName));
    info->setNumber(I::ClientMaster, 1);
    info->setNumber(I::FaultTolerant, faultTolerant ? 1 : 0);
    return info;
}

StructurePtr Commands::sessionInfo(const std::string& connectionId, std::int64_t sessionValue)
{
    StructurePtr info = DataStructure::create(Type::SessionInfo);
    info->setNumber(Index::ResponseRequired, 1);
    info->setObject(SessionInfoIndex::SessionId, sessionId(connectionId, sessionValue));
    return info;
}

// Shorthand for a topic consumer that is not exclusive and has priority 0; the overload below does
// the work.
StructurePtr Commands::consumerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                    std::int64_t consumerValue, const std::string& topicName,
                                    const std::string& clientId, int prefetch, const std::string& subscriptionName)
{
    return consumerInfo(connectionId, sessionValue, consumerValue, topic(topicName), clientId, prefetch,
                        subscriptionName, false, 0);
}

StructurePtr Commands::consumerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                    std::int64_t consumerValue, StructurePtr destination, const std::string& clientId,
                                    int prefetch, const std::string& subscriptionName, bool exclusive, int priority)
{
    namespace I = ConsumerInfoIndex;
    StructurePtr info = DataStructure::create(Type::ConsumerInfo);
    info->setNumber(Index::ResponseRequired, 1);
    info->setObject(I::ConsumerId, consumerId(connectionId, sessionValue, consumerValue));
    info->setObject(I::Destination, std::move(destination));
    // How many messages the broker may dispatch to this consumer ahead of their acknowledgement.
    info->setNumber(I::PrefetchSize, prefetch);
    info->setNumber(I::DispatchAsync, 1);
    if (!clientId.empty())
        info->setString(I::ClientId, ModifiedUtf8::fromUtf8(clientId));
    // The broker takes a subscription with a name as durable, so an empty one must stay unset
    // rather than go out as an empty string.
    if (!subscriptionName.empty())
        info->setString(I::SubscriptionName, ModifiedUtf8::fromUtf8(subscriptionName));
    info->setNumber(I::Exclusive, exclusive ? 1 : 0);
    info->setNumber(I::Priority, priority);
    return info;
}

StructurePtr Commands::producerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                    std::int64_t producerValue, StructurePtr destination)
{
    namespace I = ProducerInfoIndex;
    StructurePtr info = DataStructure::create(Type::ProducerInfo);
    info->setNumber(Index::ResponseRequired, 1);
    info->setObject(I::ProducerId, producerId(connectionId, sessionValue, producerValue));
    info->setObject(I::Destination, std::move(destination));
    return info;
}

// One command removes a connection, session, consumer or producer: the kind of id passed in tells
// the broker which. Unlike the infos that create them, it does not set ResponseRequired here.
StructurePtr Commands::removeInfo(StructurePtr objectId, std::int64_t lastDeliveredSequenceId)
{
    StructurePtr info = DataStructure::create(Type::RemoveInfo);
    info->setObject(RemoveInfoIndex::ObjectId, std::move(objectId));
    info->setNumber(RemoveInfoIndex::LastDeliveredSequenceId, lastDeliveredSequenceId);
    return info;
}

StructurePtr Commands::keepAliveInfo(bool answerWanted)
{
    StructurePtr info = DataStructure::create(Type::KeepAliveInfo);
    // With 1 the broker has to reply, which shows that the link works in both directions; with 0
    // the command is only a sign of life.
    info->setNumber(Index::ResponseRequired, answerWanted ? 1 : 0);
    return info;
}

StructurePtr Commands::shutdownInfo()
{
    return DataStructure::create(Type::ShutdownInfo);
}

// Acknowledges a run of messages in one command. The caller keeps first, last and count in step:
// for the fifth to the ninth message delivered, count is 5; for a single message both ids name it
// and count is 1. What the broker does with the run depends on ackType.
StructurePtr Commands::messageAck(StructurePtr destination, StructurePtr consumerId, StructurePtr firstMessageId,
                                  StructurePtr lastMessageId, std::int32_t count, std::int8_t ackType)
{
    namespace I = AckIndex;
    StructurePtr ack = DataStructure::create(Type::MessageAck);
    ack->setObject(I::Destination, std::move(destination));
    ack->setObject(I::ConsumerId, std::move(consumerId));
    ack->setNumber(I::AckType, ackType);
    ack->setObject(I::FirstMessageId, std::move(firstMessageId));
    ack->setObject(I::LastMessageId, std::move(lastMessageId));
    ack->setNumber(I::MessageCount, count);
    return ack;
}

} // namespace openwire
