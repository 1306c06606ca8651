#ifndef PHAROLUX_OPENWIRE_DECODEDMESSAGE_H
#define PHAROLUX_OPENWIRE_DECODEDMESSAGE_H

#include "datastructure.h"
#include "primitivemap.h"

#include <string>

namespace openwire {

// A received message with its body decoded, in plain structures: what the
// client wraps into its cms message objects.
struct DecodedMessage
{
    // Plain stands for every kind without a body of interest (plain, object,
    // stream, blob).
    enum class Kind { Plain, Map, Text, Bytes };

    Kind kind = Kind::Plain;
    std::string correlationId;
    std::string type;
    bool persistent = false;
    int priority = 4;
    long long timestamp = 0;
    long long expiration = 0;
    bool redelivered = false;
    PrimitiveMap properties;
    StructurePtr messageId;   // may be null
    StructurePtr destination; // may be null

    PrimitiveMap map;    // Map
    std::string content; // Text (UTF-8) or Bytes (raw)

    // About the memory the decoded message takes.
    std::size_t memory = 0;
};

} // namespace openwire

#endif
