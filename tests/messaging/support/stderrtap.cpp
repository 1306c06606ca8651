/*
 * Sends file descriptor 2 to a file while the object lives, so that text and waitFor can read what
 * was written there, and puts the saved descriptor back at the end.
 */
#include "stderrtap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace PharoluxTest {

StderrTap::StderrTap()
    : path(dir.file("stderr"))
{
    std::cerr.flush();
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    saved = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrTap::~StderrTap()
{
    // Buffered output must reach the file before descriptor 2 changes back.
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
}

std::string StderrTap::text() const
{
    return TempDir::readFile(path);
}

bool StderrTap::waitFor(const std::string& wanted, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The text is searched before the clock is read, so even a zero timeout looks once.
    while (text().find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace PharoluxTest
