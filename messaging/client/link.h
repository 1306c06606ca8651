#ifndef PHAROLUX_OPENWIRE_LINK_H
#define PHAROLUX_OPENWIRE_LINK_H

#include "brokeruri.h"
#include "bytestream.h"
#include "datastructure.h"
#include "marshaller.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace openwire {

// One connection to a broker (TCP, or TLS over it for ssl://) after the wire
// format has been negotiated:
// frames in (read by one thread at a time), commands out (from any thread).
//
// Every frame is checked against a limit before it is buffered: frames that
// are not messages may take controlFrameLimit bytes, message dispatches the
// message limit of the endpoint plus dispatchHeadAllowance for their ids and
// headers, and nothing may exceed maxFrameSize. A larger frame of another
// kind breaks the stream; a larger dispatch is read past and handed over by
// its head and its tail alone (what the marshal cache needs after the body).
class Link
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t controlFrameLimit = 256 * 1024;
    static constexpr std::size_t dispatchHeadAllowance = 64 * 1024;
    // Of a larger dispatch the fields after its body are read from its last
    // bytes, for the marshal cache; a message whose fields after the body
    // take more than this cannot be read past with the cache on.
    static constexpr std::size_t dispatchTailAllowance = 16 * 1024 * 1024;

    // A frame without its size prefix: type byte and fields, valid until the
    // next call. Of a dispatch over its limit only the first
    // dispatchHeadAllowance bytes are there (whole false), and its last
    // tailSize bytes.
    struct Frame
    {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        std::size_t fullSize = 0;
        bool whole = true;
        const unsigned char* tail = nullptr;
        std::size_t tailSize = 0;
    };

    // Connects (with the TLS handshake for ssl://, trusting the CAs of the
    // PEM file trustedCertificates, or the system's when it is empty) and
    // exchanges WireFormatInfo. Errors raise std::runtime_error (or
    // ProtocolError) with the reason.
    static std::unique_ptr<Link> open(const Endpoint& endpoint, const std::function<bool()>& cancelled,
                                      const std::string& trustedCertificates = std::string());

    const Endpoint& endpoint() const { return where; }
    const Marshaller& marshaller() const { return *wire; }
    // The negotiated inactivity duration and its initial delay in ms (0 = off).
    std::int64_t inactivityDuration() const { return inactivity; }
    std::int64_t inactivityInitialDelay() const { return initialDelay; }
    Clock::time_point openedAt() const { return opened; }
    Clock::time_point lastReceived() const { return Clock::time_point(Clock::duration(received.load())); }
    Clock::time_point lastSent() const { return Clock::time_point(Clock::duration(sent.load())); }

    // The next frame. False when nothing complete arrived within timeoutMs.
    // A broken stream or a frame over its limit (other than a dispatch)
    // raises an exception.
    bool nextFrame(Frame& frame, int timeoutMs);
    // Whether a frame is already buffered (no wait needed).
    bool hasBufferedFrame() const;
    // The most bytes a frame of this type may take whole.
    std::size_t frameLimit(std::uint8_t type) const;

    // For a reader that stopped reading on purpose (its deliveries wait): the
    // broker's silence meanwhile is no sign of death.
    void pauseSilenceClock() { received.store(Clock::now().time_since_epoch().count()); }

    // Encodes and sends; safe from any thread.
    void send(const DataStructure& command);
    void shutdown();

private:
    Link(std::unique_ptr<ByteStream> socket, const Endpoint& endpoint);
    void negotiate(const std::function<bool()>& cancelled);
    void sendRaw(const std::string& frame);
    // Checks the frame at the front of the buffer; true when it (or the
    // head of an oversized dispatch) can be handed over now.
    bool frontFrame(Frame& frame) const;
    void receiveMore(int timeoutMs, std::size_t& got);

    Endpoint where;
    std::unique_ptr<ByteStream> socket;
    std::unique_ptr<Marshaller> wire;
    std::int64_t inactivity = 0;
    std::int64_t initialDelay = 0;
    Clock::time_point opened;
    std::atomic<Clock::duration::rep> received;
    std::atomic<Clock::duration::rep> sent;
    std::mutex sendMutex;
    std::vector<unsigned char> buffer;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t skipping = 0; // bytes of an oversized dispatch still to read past
    // The oversized dispatch being read past: its head, its tail so far.
    Frame oversized;
    std::vector<unsigned char> oversizedHead;
    std::vector<unsigned char> oversizedTail;
};

} // namespace openwire

#endif
