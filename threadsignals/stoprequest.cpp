/*
 * Holds the stop status in one atomic, where a negative value means not raised.
 */
#include "stoprequest.h"

namespace Pharolux {

std::atomic<int> StopRequest::status{-1};

void StopRequest::raise(int exitStatus) noexcept
{
    int none = -1;
    // A negative request is stored as 1, or it would read as not raised.
    status.compare_exchange_strong(none, exitStatus < 0 ? 1 : exitStatus);
}

int StopRequest::exitStatus() noexcept
{
    const int value = status.load();
    return value < 0 ? 0 : value;
}

} // namespace Pharolux
