#include "link.h"

#include "bytereader.h"
#include "commands.h"
#include "primitivemap.h"
#include "protocolerror.h"

#include <cstring>
#include <stdexcept>

namespace openwire {

namespace {

const std::size_t readChunk = 64 * 1024;

std::int64_t optionLong(const PrimitiveMap& options, const char* key)
{
    const PrimitiveValue* value = options.find(key);
    if (!value || value->type() != PrimitiveValue::Type::Long)
        return 0;
    return value->toLong(key);
}

} // namespace

Link::Link(std::unique_ptr<TcpSocket> socket, const Endpoint& endpoint)
    : where(endpoint)
    , socket(std::move(socket))
    , opened(Clock::now())
    , received(opened.time_since_epoch().count())
    , sent(opened.time_since_epoch().count())
{
}

std::unique_ptr<Link> Link::open(const Endpoint& endpoint, const std::function<bool()>& cancelled)
{
    auto socket = TcpSocket::connect(endpoint.host, endpoint.port, endpoint.options.connectionTimeout, cancelled);
    std::unique_ptr<Link> link(new Link(std::move(socket), endpoint));
    link->negotiate(cancelled);
    return link;
}

void Link::negotiate(const std::function<bool()>& cancelled)
{
    const EndpointOptions& options = where.options;
    PrimitiveMap ours;
    ours.set("TightEncodingEnabled", PrimitiveValue::boolean(false));
    ours.set("CacheEnabled", PrimitiveValue::boolean(false));
    ours.set("SizePrefixDisabled", PrimitiveValue::boolean(false));
    ours.set("StackTraceEnabled", PrimitiveValue::boolean(false));
    ours.set("TcpNoDelayEnabled", PrimitiveValue::boolean(true));
    ours.set("MaxInactivityDuration", PrimitiveValue::integer(PrimitiveValue::Type::Long, options.maxInactivityDuration));
    ours.set("MaxInactivityDurationInitalDelay",
             PrimitiveValue::integer(PrimitiveValue::Type::Long, options.maxInactivityDurationInitalDelay));

    // WireFormatInfo is the same in every version; anything else must wait
    // for the broker's, because it fixes the version.
    wire = std::make_unique<Marshaller>(1, false);
    sendRaw(wire->encodeFrame(*Commands::wireFormatInfo(options.version, ours)));

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.connectionTimeout);
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    while (!nextFrame(data, size, 200)) {
        if (cancelled && cancelled())
            throw std::runtime_error("connection closed while negotiating");
        if (Clock::now() >= deadline)
            throw std::runtime_error("the broker sent no WireFormatInfo within "
                                     + std::to_string(options.connectionTimeout) + " ms");
    }
    if (size < 1 || data[0] != Type::WireFormatInfo)
        throw ProtocolError("the broker's first frame is of type " + std::to_string(size ? data[0] : 0)
                            + ", not WireFormatInfo");
    StructurePtr info = wire->decodeFrame(data, size);
    if (info->data(WireFormatIndex::Magic) != "ActiveMQ")
        throw ProtocolError("the peer is no ActiveMQ broker (wrong magic in its WireFormatInfo)");
    const std::int64_t theirVersion = info->number(WireFormatIndex::Version);
    if (theirVersion <= 0)
        throw ProtocolError("the broker offers OpenWire version " + std::to_string(theirVersion));
    PrimitiveMap theirs;
    if (info->at(WireFormatIndex::Properties).present)
        theirs = PrimitiveMap::decode(info->data(WireFormatIndex::Properties));

    const int version = static_cast<int>(std::min<std::int64_t>(options.version, theirVersion));
    // Every boolean option is on only if both sides want it; we want neither
    // tight encoding, nor the cache, nor stack traces, so the rule leaves
    // them off whatever the broker says. A broker that turns the size prefix
    // off cannot, since we keep it.
    inactivity = std::min(options.maxInactivityDuration, optionLong(theirs, "MaxInactivityDuration"));
    initialDelay = std::min(options.maxInactivityDurationInitalDelay,
                            optionLong(theirs, "MaxInactivityDurationInitalDelay"));
    if (inactivity < 0)
        inactivity = 0;
    if (initialDelay < 0)
        initialDelay = 0;
    wire = std::make_unique<Marshaller>(version, false);
}

bool Link::hasBufferedFrame() const
{
    const std::size_t available = end - start;
    if (available < 4)
        return false;
    return available - 4 >= ByteReader::bigEndian32(buffer.data() + start);
}

bool Link::nextFrame(const unsigned char*& data, std::size_t& size, int timeoutMs)
{
    while (true) {
        const std::size_t available = end - start;
        if (available >= 4) {
            const unsigned char* p = buffer.data() + start;
            const auto frameSize = static_cast<std::int32_t>(ByteReader::bigEndian32(p));
            if (frameSize < 1)
                throw ProtocolError("frame with invalid size " + std::to_string(frameSize));
            if (frameSize > where.options.maxFrameSize)
                throw ProtocolError("frame of " + std::to_string(frameSize) + " bytes exceeds the limit of "
                                    + std::to_string(where.options.maxFrameSize) + " bytes");
            if (available - 4 >= static_cast<std::size_t>(frameSize)) {
                data = p + 4;
                size = static_cast<std::size_t>(frameSize);
                start += 4 + size;
                if (start == end)
                    start = end = 0;
                return true;
            }
        }
        // Make room: move the partial frame to the front, grow only as far as
        // data actually arrives.
        if (buffer.size() - end < readChunk) {
            if (start > 0) {
                std::memmove(buffer.data(), buffer.data() + start, end - start);
                end -= start;
                start = 0;
            }
            if (buffer.size() - end < readChunk)
                buffer.resize(std::max(buffer.size() * 2, end + readChunk));
        }
        const std::size_t got = socket->receive(buffer.data() + end, buffer.size() - end, timeoutMs);
        if (got == 0)
            return false;
        end += got;
        received.store(Clock::now().time_since_epoch().count());
    }
}

void Link::send(const DataStructure& command)
{
    sendRaw(wire->encodeFrame(command));
}

void Link::sendRaw(const std::string& frame)
{
    std::lock_guard<std::mutex> lock(sendMutex);
    socket->sendAll(frame.data(), frame.size());
    sent.store(Clock::now().time_since_epoch().count());
}

void Link::shutdown()
{
    socket->shutdown();
}

} // namespace openwire
