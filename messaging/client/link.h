#ifndef PHAROLUX_OPENWIRE_LINK_H
#define PHAROLUX_OPENWIRE_LINK_H

#include "brokeruri.h"
#include "datastructure.h"
#include "marshaller.h"
#include "tcpsocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace openwire {

// One TCP connection to a broker after the wire format has been negotiated:
// frames in (read by one thread at a time), commands out (from any thread).
class Link
{
public:
    using Clock = std::chrono::steady_clock;

    // Connects and exchanges WireFormatInfo. Errors raise std::runtime_error
    // (or ProtocolError) with the reason.
    static std::unique_ptr<Link> open(const Endpoint& endpoint, const std::function<bool()>& cancelled);

    const Endpoint& endpoint() const { return where; }
    const Marshaller& marshaller() const { return *wire; }
    // The negotiated inactivity duration and its initial delay in ms (0 = off).
    std::int64_t inactivityDuration() const { return inactivity; }
    std::int64_t inactivityInitialDelay() const { return initialDelay; }
    Clock::time_point openedAt() const { return opened; }
    Clock::time_point lastReceived() const { return Clock::time_point(Clock::duration(received.load())); }
    Clock::time_point lastSent() const { return Clock::time_point(Clock::duration(sent.load())); }

    // The next whole frame (type byte and fields, without the size prefix),
    // valid until the next call. False when nothing complete arrived within
    // timeoutMs. A broken stream or an oversized frame raises an exception.
    bool nextFrame(const unsigned char*& data, std::size_t& size, int timeoutMs);
    // Whether a complete frame is already buffered (no wait needed).
    bool hasBufferedFrame() const;

    // Encodes and sends; safe from any thread.
    void send(const DataStructure& command);
    void shutdown();

private:
    Link(std::unique_ptr<TcpSocket> socket, const Endpoint& endpoint);
    void negotiate(const std::function<bool()>& cancelled);
    void sendRaw(const std::string& frame);

    Endpoint where;
    std::unique_ptr<TcpSocket> socket;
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
};

} // namespace openwire

#endif
