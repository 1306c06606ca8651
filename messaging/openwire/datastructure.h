#ifndef PHAROLUX_OPENWIRE_DATASTRUCTURE_H
#define PHAROLUX_OPENWIRE_DATASTRUCTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace openwire {

struct DataStructure;
using StructurePtr = std::shared_ptr<DataStructure>;

// A Java exception as the broker sends it: class, message and causes.
struct Throwable
{
    std::string className; // raw modified UTF-8
    std::string message;   // raw modified UTF-8
    std::shared_ptr<Throwable> cause;

    // "class: message" in UTF-8, the form used in error reports.
    std::string describe() const;
};

// One field of a structure. Which member holds the value depends on the
// field's kind in the marshalling table; strings stay in their raw wire form
// so that ids sent back to the broker are byte-for-byte what it sent.
struct Field
{
    std::int64_t number = 0;   // int8/16/32/64 and bool
    bool present = false;      // string, bytes, object, array, throwable: not null
    std::string data;          // string or bytes (raw)
    StructurePtr object;
    std::vector<StructurePtr> array; // elements may be null
    std::shared_ptr<Throwable> throwable;
};

// Any OpenWire data structure: its type number and its fields in the order of
// the marshalling table of its type (fields absent in the negotiated version
// keep their slot with a default value).
struct DataStructure
{
    std::uint8_t type = 0;
    std::vector<Field> fields;

    static StructurePtr create(std::uint8_t type);

    Field& at(std::size_t index) { return fields.at(index); }
    const Field& at(std::size_t index) const { return fields.at(index); }

    std::int64_t number(std::size_t index) const { return at(index).number; }
    const std::string& data(std::size_t index) const { return at(index).data; }
    const StructurePtr& object(std::size_t index) const { return at(index).object; }

    void setNumber(std::size_t index, std::int64_t value) { at(index).number = value; }
    void setString(std::size_t index, const std::string& raw);
    void setObject(std::size_t index, StructurePtr value);
};

// Type numbers.
namespace Type {
enum : std::uint8_t {
    WireFormatInfo = 1,
    BrokerInfo = 2,
    ConnectionInfo = 3,
    SessionInfo = 4,
    ConsumerInfo = 5,
    ProducerInfo = 6,
    KeepAliveInfo = 10,
    ShutdownInfo = 11,
    RemoveInfo = 12,
    ConnectionError = 16,
    ConsumerControl = 17,
    ConnectionControl = 18,
    MessageDispatch = 21,
    MessageAck = 22,
    Message = 23,
    BytesMessage = 24,
    MapMessage = 25,
    ObjectMessage = 26,
    StreamMessage = 27,
    TextMessage = 28,
    BlobMessage = 29,
    Response = 30,
    ExceptionResponse = 31,
    DataResponse = 32,
    DataArrayResponse = 33,
    IntegerResponse = 34,
    Queue = 100,
    Topic = 101,
    TempQueue = 102,
    TempTopic = 103,
    MessageId = 110,
    ConnectionId = 120,
    SessionId = 121,
    ConsumerId = 122,
    ProducerId = 123,
    BrokerId = 124,
};
}

// Field positions, command header included where the type has one.
namespace Index {
enum : std::size_t { CommandId = 0, ResponseRequired = 1 };
}
namespace WireFormatIndex {
enum : std::size_t { Magic = 0, Version = 1, Properties = 2 };
}
namespace BrokerInfoIndex {
enum : std::size_t { BrokerId = 2, BrokerURL = 3, BrokerName = 5 };
}
namespace ConnectionInfoIndex {
enum : std::size_t {
    ConnectionId = 2, ClientId, Password, UserName, BrokerPath, BrokerMasterConnector, Manageable,
    ClientMaster, FaultTolerant, FailoverReconnect, ClientIp
};
}
namespace SessionInfoIndex {
enum : std::size_t { SessionId = 2 };
}
namespace ConsumerInfoIndex {
enum : std::size_t {
    ConsumerId = 2, Browser, Destination, PrefetchSize, MaximumPendingMessageLimit, DispatchAsync, Selector,
    ClientId, SubscriptionName, NoLocal, Exclusive, Retroactive, Priority, BrokerPath, AdditionalPredicate,
    NetworkSubscription, OptimizedAcknowledge, NoRangeAcks, NetworkConsumerPath
};
}
namespace ProducerInfoIndex {
enum : std::size_t { ProducerId = 2, Destination, BrokerPath, DispatchAsync, WindowSize };
}
namespace RemoveInfoIndex {
enum : std::size_t { ObjectId = 2, LastDeliveredSequenceId };
}
namespace ConsumerControlIndex {
enum : std::size_t { Destination = 2, Close, ConsumerId, Prefetch, Flush, Start, Stop };
}
namespace ConnectionErrorIndex {
enum : std::size_t { Exception = 2, ConnectionId };
}
namespace DispatchIndex {
enum : std::size_t { ConsumerId = 2, Destination, Message, RedeliveryCounter };
}
namespace AckIndex {
enum : std::size_t {
    Destination = 2, TransactionId, ConsumerId, AckType, FirstMessageId, LastMessageId, MessageCount, PoisonCause
};
}
namespace MessageIndex {
enum : std::size_t {
    ProducerId = 2, Destination, TransactionId, OriginalDestination, MessageId, OriginalTransactionId, GroupID,
    GroupSequence, CorrelationId, Persistent, Expiration, Priority, ReplyTo, Timestamp, Type, Content,
    MarshalledProperties, DataStructure, TargetConsumerId, Compressed, RedeliveryCounter, BrokerPath, Arrival,
    UserID, RecievedByDFBridge, Droppable, Cluster, BrokerInTime, BrokerOutTime, JMSXGroupFirstForConsumer
};
}
namespace ResponseIndex {
enum : std::size_t { CorrelationId = 2, Exception };
}
namespace MessageIdIndex {
enum : std::size_t { TextView = 0, ProducerId, ProducerSequenceId, BrokerSequenceId };
}
namespace ProducerIdIndex {
enum : std::size_t { ConnectionId = 0, Value, SessionId };
}
namespace ConsumerIdIndex {
enum : std::size_t { ConnectionId = 0, SessionId, Value };
}
namespace SessionIdIndex {
enum : std::size_t { ConnectionId = 0, Value };
}
namespace DestinationIndex {
enum : std::size_t { PhysicalName = 0 };
}

} // namespace openwire

#endif
