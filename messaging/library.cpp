/*
 * Counts the library's users in one process-wide atomic number, adding a user only after the zlib
 * found at run time has passed a version check.
 */
#include "library.h"

#include <zlib.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace openwire {

namespace {
std::atomic<int> users{0};
}

void Library::initializeLibrary()
{
    // zlib promises compatibility only within the same first version digit.
    const char* running = zlibVersion();
    if (!running || running[0] != ZLIB_VERSION[0])
        throw std::runtime_error(std::string("zlib ") + (running ? running : "?")
                                 + " does not match the version built against, " + ZLIB_VERSION);
    users.fetch_add(1);
}

void Library::shutdownLibrary()
{
    int current = users.load();
    // A failed exchange reloads current, so the loop tests against zero again and the count never
    // drops below it.
    while (current > 0 && !users.compare_exchange_weak(current, current - 1)) {
    }
}

bool Library::isInitialized()
{
    return users.load() > 0;
}

} // namespace openwire
