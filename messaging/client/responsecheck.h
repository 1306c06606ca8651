#ifndef PHAROLUX_OPENWIRE_RESPONSECHECK_H
#define PHAROLUX_OPENWIRE_RESPONSECHECK_H

#include "datastructure.h"

#include <string>

namespace openwire {

// Reads the broker's answer to a request: an exception response raises
// cms::CMSException with what, the broker's message and its causes. Under a
// fixed client id the broker's refusal of a client id that a live connection
// holds raises std::runtime_error instead: it may not yet have noticed that
// our previous link died, so that is worth another attempt.
class ResponseCheck
{
public:
    static void check(const StructurePtr& response, const std::string& what, bool fixedClientId);
};

} // namespace openwire

#endif
