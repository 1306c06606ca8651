#ifndef PHAROLUX_EXCEPTIONHANDLER_H
#define PHAROLUX_EXCEPTIONHANDLER_H

#include <exception>
#include <string>

namespace Pharolux {

// Report an exception that reached a top-level catch site on standard error.
// With exitAfterReport the process ends with status 1 through exit(), so static
// destructors (the settings store among them) still run.
void ExceptionHandler(std::exception& exception, std::string context, bool exitAfterReport);

// The same for the catch-all case, where the exception is not a std::exception.
void ExceptionHandler(std::string context, bool exitAfterReport);

// A catch site: runs the body and reports whatever exception leaves it.
template <typename Body>
void ReportExceptions(const std::string& context, bool exitAfterReport, Body&& body)
{
    try {
        body();
    } catch (std::exception& exception) {
        ExceptionHandler(exception, context, exitAfterReport);
    } catch (...) {
        ExceptionHandler(context, exitAfterReport);
    }
}

} // namespace Pharolux

#endif
