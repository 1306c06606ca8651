#ifndef PHAROLUX_OPENWIRE_COMMANDS_H
#define PHAROLUX_OPENWIRE_COMMANDS_H

#include "datastructure.h"
#include "primitivemap.h"

#include <cstdint>
#include <string>

namespace openwire {

// Builders for the structures a consumer or a producer sends. Strings are given in UTF-8
// and stored in their wire form.
class Commands
{
public:
    static StructurePtr wireFormatInfo(int version, const PrimitiveMap& options);
    static StructurePtr connectionId(const std::string& value);
    static StructurePtr sessionId(const std::string& connectionId, std::int64_t value);
    static StructurePtr consumerId(const std::string& connectionId, std::int64_t sessionValue, std::int64_t value);
    static StructurePtr producerId(const std::string& connectionId, std::int64_t sessionValue, std::int64_t value);
    static StructurePtr topic(const std::string& name);
    static StructurePtr queue(const std::string& name);
    // Type::Queue or Type::Topic.
    static StructurePtr destination(std::uint8_t type, const std::string& name);

    // With an empty user name or password the field is sent as null.
    static StructurePtr connectionInfo(const std::string& connectionId, const std::string& clientId,
                                       const std::string& userName, const std::string& password, bool faultTolerant);
    static StructurePtr sessionInfo(const std::string& connectionId, std::int64_t sessionValue);
    static StructurePtr consumerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                     std::int64_t consumerValue, const std::string& topicName,
                                     const std::string& clientId, int prefetch,
                                     const std::string& subscriptionName = std::string());
    // On any destination, with the options of an exclusive consumer and its
    // priority.
    static StructurePtr consumerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                     std::int64_t consumerValue, StructurePtr destination,
                                     const std::string& clientId, int prefetch, const std::string& subscriptionName,
                                     bool exclusive, int priority);
    static StructurePtr producerInfo(const std::string& connectionId, std::int64_t sessionValue,
                                     std::int64_t producerValue, StructurePtr destination);
    static StructurePtr removeInfo(StructurePtr objectId, std::int64_t lastDeliveredSequenceId);
    // With answerWanted the broker sends it straight back.
    static StructurePtr keepAliveInfo(bool answerWanted = false);
    static StructurePtr shutdownInfo();
    // Kinds of acknowledgement: standard takes the messages off the broker's
    // books; delivered only says they have arrived, which widens the
    // consumer's prefetch window past the last of them.
    static constexpr std::int8_t deliveredAck = 0;
    static constexpr std::int8_t standardAck = 2;
    // An acknowledgement of count messages, first to last.
    static StructurePtr messageAck(StructurePtr destination, StructurePtr consumerId, StructurePtr firstMessageId,
                                   StructurePtr lastMessageId, std::int32_t count,
                                   std::int8_t ackType = standardAck);
};

} // namespace openwire

#endif
