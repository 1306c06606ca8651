#ifndef PHAROLUX_OPENWIRE_PROTOCOLERROR_H
#define PHAROLUX_OPENWIRE_PROTOCOLERROR_H

#include <stdexcept>
#include <string>

namespace openwire {

// A frame that cannot be decoded: truncated, garbled, too large or of an
// unknown kind. It ends the connection it came from.
class ProtocolError : public std::runtime_error
{
public:
    explicit ProtocolError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace openwire

#endif
