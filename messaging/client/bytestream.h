#ifndef PHAROLUX_OPENWIRE_BYTESTREAM_H
#define PHAROLUX_OPENWIRE_BYTESTREAM_H

#include <cstddef>

namespace openwire {

// The connected byte stream under a link: plain TCP or TLS over it. Errors
// raise std::runtime_error with the reason.
class ByteStream
{
public:
    virtual ~ByteStream() = default;

    // Up to size bytes; 0 when nothing arrived within timeoutMs. The end of
    // the stream and errors raise std::runtime_error.
    virtual std::size_t receive(void* buffer, std::size_t size, int timeoutMs) = 0;
    // All of it, or an exception; a peer that takes nothing for a long time
    // is an error too.
    virtual void sendAll(const char* data, std::size_t size) = 0;
    // Wakes a reader blocked on the stream; later calls fail. Safe from any
    // thread, also while another reads or sends.
    virtual void shutdown() = 0;
};

} // namespace openwire

#endif
