#include "decodebudget.h"

#include "protocolerror.h"

#include <limits>
#include <string>

namespace openwire {

DecodeBudget::DecodeBudget(std::size_t inputBytes)
    : input(inputBytes)
    , allowed(inputBytes > (std::numeric_limits<std::size_t>::max() - allowance) / factor
                  ? std::numeric_limits<std::size_t>::max()
                  : inputBytes * factor + allowance)
{
}

void DecodeBudget::charge(std::size_t bytes)
{
    if (bytes > allowed - spent)
        throw ProtocolError("decoding " + std::to_string(input) + " bytes would take more than "
                            + std::to_string(allowed) + " bytes of memory");
    spent += bytes;
}

void DecodeBudget::chargeText(std::size_t length)
{
    // Short strings live inside the string object (15 characters with
    // libstdc++); longer ones take a heap block of their own.
    if (length > 15)
        charge(length + 1);
}

} // namespace openwire
