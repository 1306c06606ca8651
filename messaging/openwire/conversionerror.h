#ifndef PHAROLUX_OPENWIRE_CONVERSIONERROR_H
#define PHAROLUX_OPENWIRE_CONVERSIONERROR_H

#include <stdexcept>
#include <string>

namespace openwire {

// A typed value read as a type it cannot be converted to, or a key that is
// missing. Unlike ProtocolError the frame itself was fine: only the reader's
// question has no answer. The client turns it into cms::CMSException.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace openwire

#endif
