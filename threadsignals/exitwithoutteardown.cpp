/*
 * Flushes C++ and C output by hand, because _Exit runs no destructors or atexit handlers.
 */
#include "exitwithoutteardown.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Pharolux {

void exitWithoutTeardown(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace Pharolux
