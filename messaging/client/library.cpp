#include "library.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace cms {

void Library::initializeLibrary()
{
    // zlib promises compatibility only within the same first version digit.
    const char* running = zlibVersion();
    if (!running || running[0] != ZLIB_VERSION[0])
        throw std::runtime_error(std::string("zlib ") + (running ? running : "?")
                                 + " does not match the version built against, " + ZLIB_VERSION);
}

} // namespace cms
