#include "link.h"

#include "bytereader.h"
#include "commands.h"
#include "inactivitymonitor.h"
#include "primitivemap.h"
#include "protocolerror.h"
#include "tcpsocket.h"
#include "tlscontext.h"
#include "tlssocket.h"

#include <cstring>
#include <stdexcept>

namespace openwire {

namespace {

const std::size_t readChunk = 64 * 1024;

// A number option counts only in the map type it must have; else 0.
std::int64_t optionNumber(const PrimitiveMap& options, const char* key,
                          PrimitiveValue::Type type = PrimitiveValue::Type::Long)
{
    const PrimitiveValue* value = options.find(key);
    if (!value || value->type() != type)
        return 0;
    return value->toLong(key);
}

// A boolean option is on only as a map boolean that is true.
bool optionBool(const PrimitiveMap& options, const char* key)
{
    const PrimitiveValue* value = options.find(key);
    return value && value->type() == PrimitiveValue::Type::Boolean && value->toBoolean(key);
}

// Keys the broker may use for the objects it sends through the marshal cache.
const int ourCacheSize = 1024;

} // namespace

Link::Link(std::unique_ptr<ByteStream> socket, const Endpoint& endpoint)
    : where(endpoint)
    , socket(std::move(socket))
    , opened(Clock::now())
    , received(opened.time_since_epoch().count())
    , sent(opened.time_since_epoch().count())
{
}

std::unique_ptr<Link> Link::open(const Endpoint& endpoint, const std::function<bool()>& cancelled,
                                 const std::string& trustedCertificates)
{
    const EndpointOptions& options = endpoint.options;
    std::unique_ptr<ByteStream> stream;
    if (endpoint.tls) {
        // What cannot be trusted is said before anything is connected.
        const TlsContext context(trustedCertificates, options.tlsMinimumVersion, options.tlsMaximumVersion);
        stream = TlsSocket::connect(TcpSocket::connect(endpoint.host, endpoint.port, options.connectionTimeout, cancelled),
                                    endpoint.host, context, options.connectionTimeout, cancelled);
    } else {
        stream = TcpSocket::connect(endpoint.host, endpoint.port, options.connectionTimeout, cancelled);
    }
    std::unique_ptr<Link> link(new Link(std::move(stream), endpoint));
    link->negotiate(cancelled);
    return link;
}

void Link::negotiate(const std::function<bool()>& cancelled)
{
    const EndpointOptions& options = where.options;
    PrimitiveMap ours;
    ours.set("TightEncodingEnabled", PrimitiveValue::boolean(false));
    ours.set("CacheEnabled", PrimitiveValue::boolean(options.cacheEnabled));
    ours.set("CacheSize", PrimitiveValue::integer(PrimitiveValue::Type::Int, ourCacheSize));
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
    Frame frame;
    while (!nextFrame(frame, 200)) {
        if (cancelled && cancelled())
            throw std::runtime_error("connection closed while negotiating");
        if (Clock::now() >= deadline)
            throw std::runtime_error("the broker sent no WireFormatInfo within "
                                     + std::to_string(options.connectionTimeout) + " ms");
    }
    if (frame.data[0] != Type::WireFormatInfo)
        throw ProtocolError("the broker's first frame is of type " + std::to_string(frame.data[0])
                            + ", not WireFormatInfo");
    StructurePtr info = wire->decodeFrame(frame.data, frame.size);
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
    // tight encoding nor stack traces, so the rule leaves them off whatever
    // the broker says. A broker that turns the size prefix off cannot, since
    // we keep it. The marshal cache is on when both want it: without it the
    // broker writes every id and destination of every dispatch in full, and
    // in a flood it falls behind in writing to us.
    inactivity = InactivityMonitor::negotiate(options.maxInactivityDuration,
                                              optionNumber(theirs, "MaxInactivityDuration"));
    initialDelay = InactivityMonitor::negotiate(options.maxInactivityDurationInitalDelay,
                                                optionNumber(theirs, "MaxInactivityDurationInitalDelay"));
    int cacheSize = 0;
    if (options.cacheEnabled && optionBool(theirs, "CacheEnabled")) {
        const std::int64_t theirSize = optionNumber(theirs, "CacheSize", PrimitiveValue::Type::Int);
        cacheSize = theirSize > 0 ? static_cast<int>(std::min<std::int64_t>(ourCacheSize, theirSize)) : ourCacheSize;
    }
    wire = std::make_unique<Marshaller>(version, false, cacheSize);
}

std::size_t Link::frameLimit(std::uint8_t type) const
{
    const auto most = static_cast<std::size_t>(where.options.maxFrameSize);
    if (type != Type::MessageDispatch)
        return std::min(most, controlFrameLimit);
    // The body may come with its properties beside it; both are checked on
    // their own once decoded.
    return std::min(most, static_cast<std::size_t>(where.options.maxMessageSize) + dispatchHeadAllowance);
}

bool Link::frontFrame(Frame& frame) const
{
    const std::size_t available = end - start;
    if (skipping > 0 || available < 4)
        return false;
    const unsigned char* p = buffer.data() + start;
    const auto frameSize = static_cast<std::int32_t>(ByteReader::bigEndian32(p));
    if (frameSize < 1)
        throw ProtocolError("frame with invalid size " + std::to_string(frameSize));
    if (frameSize > where.options.maxFrameSize)
        throw ProtocolError("frame of " + std::to_string(frameSize) + " bytes exceeds the limit of "
                            + std::to_string(where.options.maxFrameSize) + " bytes");
    if (available < 5)
        return false;
    const std::uint8_t type = p[4];
    const auto size = static_cast<std::size_t>(frameSize);
    const std::size_t limit = frameLimit(type);
    frame.data = p + 4;
    frame.fullSize = size;
    if (size <= limit) {
        frame.size = size;
        frame.whole = true;
        return available - 4 >= size;
    }
    if (type != Type::MessageDispatch)
        throw ProtocolError("frame of type " + std::to_string(type) + " with " + std::to_string(size)
                            + " bytes exceeds the limit of " + std::to_string(limit) + " bytes");
    frame.size = dispatchHeadAllowance;
    frame.whole = false;
    return available - 4 >= dispatchHeadAllowance;
}

bool Link::hasBufferedFrame() const
{
    Frame frame;
    return frontFrame(frame);
}

void Link::receiveMore(int timeoutMs, std::size_t& got)
{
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
    got = socket->receive(buffer.data() + end, buffer.size() - end, timeoutMs);
    if (got == 0)
        return;
    end += got;
    received.store(Clock::now().time_since_epoch().count());
}

bool Link::nextFrame(Frame& frame, int timeoutMs)
{
    if (skipping == 0 && oversizedTail.capacity() > 0) {
        // The last oversized dispatch is done with; its tail may be large.
        std::vector<unsigned char>().swap(oversizedTail);
        std::vector<unsigned char>().swap(oversizedHead);
    }
    while (true) {
        if (skipping > 0) {
            const std::size_t dropped = std::min(skipping, end - start);
            // The last bytes of the frame are kept.
            const std::size_t at = oversized.fullSize - skipping;
            const std::size_t tailOffset = oversized.fullSize - oversized.tailSize;
            const std::size_t tailAt = at >= tailOffset ? 0 : tailOffset - at;
            if (dropped > tailAt)
                oversizedTail.insert(oversizedTail.end(), buffer.data() + start + tailAt,
                                     buffer.data() + start + dropped);
            start += dropped;
            skipping -= dropped;
            if (start == end)
                start = end = 0;
            if (skipping == 0) {
                frame = oversized;
                frame.data = oversizedHead.data();
                frame.tail = oversizedTail.data();
                return true;
            }
        }
        if (frontFrame(frame)) {
            if (!frame.whole) {
                // Read past first, then handed over with its head and tail.
                oversized = frame;
                oversizedHead.assign(frame.data, frame.data + frame.size);
                oversizedTail.clear();
                // Only the marshal cache needs what comes after the body.
                oversized.tailSize = wire->cacheEnabled() ? std::min(dispatchTailAllowance, frame.fullSize - frame.size)
                                                          : 0;
                skipping = frame.fullSize - frame.size;
                start += 4 + frame.size;
                if (start == end)
                    start = end = 0;
                continue;
            }
            start += 4 + frame.size;
            if (start == end)
                start = end = 0;
            return true;
        }
        std::size_t got = 0;
        receiveMore(timeoutMs, got);
        if (got == 0)
            return false;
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
