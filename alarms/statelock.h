#ifndef PHAROLUX_STATELOCK_H
#define PHAROLUX_STATELOCK_H

#include <string>

namespace Pharolux {

// Keeps a second daemon off the state of a running one: an advisory lock on a
// file beside the saved state, held for the life of the object (the process).
// Two daemons on one state would each write their own copy over the other's.
// The lock goes with the process, however it ends, so a daemon that was
// killed leaves none behind.
class StateLock
{
public:
    // Takes the lock on path; throws std::runtime_error with a message for
    // people when another process holds it or it cannot be taken. The
    // message names the holder as the program that takes such a lock.
    explicit StateLock(std::string path, const std::string& holder = "Pharolux daemon");
    ~StateLock();

    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    const std::string& getPath() const { return path; }

private:
    std::string path;
    int fd;
};

} // namespace Pharolux

#endif
