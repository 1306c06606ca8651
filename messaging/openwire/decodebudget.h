#ifndef PHAROLUX_OPENWIRE_DECODEBUDGET_H
#define PHAROLUX_OPENWIRE_DECODEBUDGET_H

#include <cstddef>

namespace openwire {

// Keeps what a decoder builds within a small multiple of the bytes it reads.
// A decoded structure, map entry or list element takes far more memory than
// its encoding (a null list element is one byte on the wire and a whole value
// in memory), so a small input could otherwise swell into gigabytes. Decoders
// charge the memory they are about to allocate before they allocate it; going
// over the budget raises ProtocolError.
class DecodeBudget
{
public:
    // Bytes of memory allowed per byte of input, and the allowance that every
    // input gets besides (a small frame decodes into a few kilobytes of
    // structures whatever its size).
    static constexpr std::size_t factor = 16;
    static constexpr std::size_t allowance = 64 * 1024;

    explicit DecodeBudget(std::size_t inputBytes);

    // Takes bytes from the budget, or raises ProtocolError when they are not there.
    void charge(std::size_t bytes);
    // A string of this length: its characters beyond what fits inside the
    // string object itself.
    void chargeText(std::size_t length);

    std::size_t used() const { return spent; }
    std::size_t limit() const { return allowed; }

private:
    std::size_t input;
    std::size_t allowed;
    std::size_t spent = 0;
};

} // namespace openwire

#endif
