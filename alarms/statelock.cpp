#include "statelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

namespace {

// mkdir -p, each new directory for its owner only.
void makeDirectories(const std::string& file)
{
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string directory = file.substr(0, slash);
        if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot create " + directory + ": " + std::strerror(errno));
    }
}

// The process id written by the holder, for the message; empty if none.
std::string holderOf(int fd)
{
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

} // namespace

StateLock::StateLock(std::string lockPath, const std::string& holderName)
    : path(std::move(lockPath))
    , fd(-1)
{
    makeDirectories(path);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("Cannot open the lock file " + path + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string holder = error == EWOULDBLOCK ? holderOf(fd) : std::string();
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw std::runtime_error("Another " + holderName + (holder.empty() ? std::string() : " (process " + holder + ")")
                                     + " already runs on the same settings and keeps its state beside " + path
                                     + "; this one does not start, so that it cannot write over that state.");
        throw std::runtime_error("Cannot lock " + path + ": " + std::strerror(error));
    }
    // Who holds it, for the message of a second daemon; the lock itself is what counts.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // Not needed for the lock.
    }
}

StateLock::~StateLock()
{
    // The file stays: removing it would let a third daemon lock a new file
    // while a second one still waits on the old one's name.
    ::close(fd);
}

} // namespace Pharolux
