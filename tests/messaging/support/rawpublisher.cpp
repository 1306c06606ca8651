/*
 * Opens a producer on a broker and sends map messages whose body bytes the caller supplies. The
 * constructor announces a connection, a session and a producer in that order, and the destructor
 * tries to remove the connection again. These commands and each published message pass through
 * request, which numbers a command and blocks until the answer to that number arrives. The static
 * functions need no connection: they build bodies for publishMap, plain or as zlib streams.
 */
#include "rawpublisher.h"

#include "brokeruri.h"
#include "bytewriter.h"
#include "commands.h"
#include "link.h"
#include "marshaller.h"
#include "modifiedutf8.h"

#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <unistd.h>

using namespace openwire;

namespace PharoluxTest {

namespace {

StructurePtr producerIdOf(const std::string& connectionId)
{
    StructurePtr id = DataStructure::create(Type::ProducerId);
    id->setString(ProducerIdIndex::ConnectionId, connectionId);
    id->setNumber(ProducerIdIndex::Value, 1);
    id->setNumber(ProducerIdIndex::SessionId, 1);
    return id;
}

} // namespace

RawPublisher::RawPublisher(const std::string& brokerUri)
{
    const BrokerUri uri = BrokerUri::parse(brokerUri);
    Endpoint endpoint = uri.endpoints.at(0);
    // Large test frames must get out; the publisher reads only small answers.
    endpoint.options.maxInactivityDuration = 0;
    // Fields of a producer's commands may be sent through the cache in ways
    // this codec does not know.
    endpoint.options.cacheEnabled = false;
    link = Link::open(endpoint, {});
    // Process id and clock reading together keep the ids of different publishers apart, within one
    // process or across several.
    connectionId = "ID:raw-publisher-" + std::to_string(getpid()) + "-"
        + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Each request waits for its answer, so the broker has accepted the connection before the
    // session in it is announced, and the session before its producer.
    request(Commands::connectionInfo(connectionId, connectionId, "", "", false));
    request(Commands::sessionInfo(connectionId, 1));
    producerId = producerIdOf(connectionId);
    StructurePtr producer = DataStructure::create(6); // ProducerInfo
    producer->setObject(2, producerId);
    request(producer);
}

RawPublisher::~RawPublisher()
{
    // request throws on a refusal or after 30 seconds without an answer, and an exception must not
    // leave a destructor. The link is shut down either way.
    try {
        request(Commands::removeInfo(Commands::connectionId(connectionId), -1));
        link->send(*Commands::shutdownInfo());
    } catch (std::exception&) {
    }
    link->shutdown();
}

void RawPublisher::request(const StructurePtr& command)
{
    // Written into the caller's command. The constructor uses up 1 to 3, so the first published
    // message goes out as 4 and waits for correlation id 4.
    command->setNumber(Index::CommandId, ++commandId);
    command->setNumber(Index::ResponseRequired, 1);
    link->send(*command);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Link::Frame frame;
        if (!link->nextFrame(frame, 200))
            continue;
        StructurePtr answer = link->marshaller().decodeFrame(frame.data, frame.size);
        // Other commands that arrive during the wait are dropped.
        if (!answer || (answer->type != Type::Response && answer->type != Type::ExceptionResponse))
            continue;
        if (answer->number(ResponseIndex::CorrelationId) != commandId)
            continue;
        if (answer->type == Type::ExceptionResponse) {
            const auto& exception = answer->at(ResponseIndex::Exception).throwable;
            throw std::runtime_error("broker refused: " + (exception ? exception->describe() : std::string()));
        }
        return;
    }
    throw std::runtime_error("no answer from the broker");
}

void RawPublisher::publishMap(const std::string& topic, const std::string& content, bool compressed,
                              StructurePtr structure)
{
    namespace I = MessageIndex;
    StructurePtr message = DataStructure::create(Type::MapMessage);
    message->setObject(I::ProducerId, producerId);
    message->setObject(I::Destination, Commands::topic(topic));
    StructurePtr messageId = DataStructure::create(Type::MessageId);
    messageId->setObject(MessageIdIndex::ProducerId, producerId);
    // Counts up from 1, so that no two messages of this producer share an id.
    messageId->setNumber(MessageIdIndex::ProducerSequenceId, ++sequence);
    message->setObject(I::MessageId, messageId);
    message->setNumber(I::Priority, 4);
    message->setNumber(I::Timestamp, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    message->setString(I::Content, content);
    // Sets the flag alone: the content goes out as given, so the caller must have compressed it
    // already.
    message->setNumber(I::Compressed, compressed ? 1 : 0);
    if (structure)
        message->setObject(I::DataStructure, std::move(structure));
    request(message);
}

std::string RawPublisher::alarmBody(const std::string& pv, const std::string& severity)
{
    ByteWriter writer;
    const std::pair<const char*, std::string> items[] = {
        {"TEXT", "STATE"}, {"NAME", "epics://" + pv}, {"SEVERITY", severity}, {"STATUS", "HIHI_ALARM"}};
    writer.writeInt32(4);
    for (const auto& item : items) {
        const std::string key = item.first;
        writer.writeUint16(static_cast<std::uint16_t>(key.size()));
        writer.writeRaw(key);
        writer.writeUint8(9);
        writer.writeUint16(static_cast<std::uint16_t>(item.second.size()));
        writer.writeRaw(item.second);
    }
    return writer.take();
}

std::string RawPublisher::deflate(const std::string& bytes)
{
    // The worst case for this input; compress2 replaces it with the true length, to which the
    // result is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

std::string RawPublisher::nullListBomb(std::size_t count)
{
    // Streamed, so that the plain form never has to be held.
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string out;
    char chunk[65536];
    // Takes in all of bytes before it returns. A full chunk may mean that more output is waiting,
    // so the loop runs until one is left partly empty; with Z_FINISH it also needs Z_STREAM_END,
    // or the stream would lack its end.
    auto feed = [&](const std::string& bytes, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            result = ::deflate(&stream, flush);
            out.append(chunk, sizeof chunk - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    };
    // The plain form is 15 bytes of head and then one zero byte for each null. count must fit in a
    // signed 32-bit integer.
    ByteWriter head;
    head.writeInt32(1);
    head.writeUint16(4);
    head.writeRaw("BOMB");
    head.writeUint8(12); // list
    head.writeInt32(static_cast<std::int32_t>(count));
    feed(head.take(), Z_NO_FLUSH);
    const std::string nulls(1 << 20, '\0');
    for (std::size_t left = count; left > 0;) {
        // A count of 3000000 is fed as 1048576, 1048576 and 902848 bytes.
        const std::size_t part = std::min(left, nulls.size());
        feed(nulls.substr(0, part), Z_NO_FLUSH);
        left -= part;
    }
    feed(std::string(), Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace PharoluxTest
