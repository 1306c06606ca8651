/*
 * Writes a caught exception to standard error, then either ends the process or returns to the
 * caller. Both overloads end in finish(), which alone decides on the exit; the one for
 * std::exception first makes the name of the dynamic type readable.
 */
#include "exceptionhandler.h"

#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <typeinfo>

namespace Pharolux {

namespace {

void finish(bool exitAfterReport)
{
    if (exitAfterReport) {
        std::cerr << "Exiting gracefully..." << std::endl;
        std::exit(1);
    }
    std::cerr << "Dazzled and confused, but trying to continue..." << std::endl;
}

} // namespace

void ExceptionHandler(std::exception& exception, std::string context, bool exitAfterReport)
{
    const char* mangled = typeid(exception).name();
    // Some ABIs mark names of types with internal linkage with a leading '*'.
    if (mangled[0] == '*')
        ++mangled;

    int status = -1;
    // Given no buffer, __cxa_demangle allocates the result with malloc, hence the free() below. On
    // failure it returns null, which free() accepts.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status == 0 && demangled)
        std::cerr << "An exception of type " << demangled << " occured while " << context << std::endl;
    else
        std::cerr << "An exception of (mangled) type " << mangled << " occured while " << context << std::endl;
    std::cerr << "Error Message: " << exception.what() << std::endl;
    std::free(demangled);

    finish(exitAfterReport);
}

void ExceptionHandler(std::string context, bool exitAfterReport)
{
    std::cerr << "An unknown exception occured while " << context << std::endl;
    finish(exitAfterReport);
}

} // namespace Pharolux
