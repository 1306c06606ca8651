/*
 * Returns quietly for a null response or one that is not an exception response, and otherwise
 * always throws, with the refused client id tested before the general case because it needs a
 * different exception type.
 */
#include "responsecheck.h"

#include "cmsexception.h"
#include "commands.h"
#include "modifiedutf8.h"

#include <stdexcept>
#include <vector>

namespace openwire {

namespace {

class ClientIdInUse : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

void ResponseCheck::check(const StructurePtr& response, const std::string& what, bool fixedClientId)
{
    if (!response || response->type != Type::ExceptionResponse)
        return;
    const Field& exception = response->at(ResponseIndex::Exception);
    if (!exception.throwable)
        throw cms::CMSException(what);
    if (ModifiedUtf8::toUtf8(exception.throwable->className) == "javax.jms.InvalidClientIDException" && fixedClientId)
        throw ClientIdInUse(what + ": " + exception.throwable->describe());
    std::vector<std::string> causes;
    // Starts at the exception itself, so the list holds its own description first and then those
    // of its nested causes.
    for (const Throwable* t = exception.throwable.get(); t; t = t->cause.get())
        causes.push_back(t->describe());
    throw cms::CMSException(what + ": " + ModifiedUtf8::toUtf8(exception.throwable->message), causes);
}

} // namespace openwire
