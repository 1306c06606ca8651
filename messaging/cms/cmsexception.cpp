#include "cmsexception.h"

#include <iostream>

namespace cms {

CMSException::CMSException(const std::string& message)
    : message(message)
{
}

CMSException::CMSException(const std::string& message, const std::vector<std::string>& causes)
    : message(message)
    , causes(causes)
{
}

CMSException::~CMSException() = default;

std::string CMSException::getStackTraceString() const
{
    std::string text = "cms::CMSException: " + message + "\n";
    for (const std::string& cause : causes)
        text += "    Caused by: " + cause + "\n";
    return text;
}

void CMSException::printStackTrace() const
{
    // One write, so that lines of other threads do not interleave with it.
    std::cerr << getStackTraceString() << std::flush;
}

} // namespace cms
