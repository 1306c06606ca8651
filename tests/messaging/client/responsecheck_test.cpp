// The broker's answers: a plain response passes, an exception response
// raises with the broker's message and causes, and a client id still held
// under a fixed client id is worth another attempt.

#include "responsecheck.h"

#include "cmsexception.h"
#include "commands.h"

#include <gtest/gtest.h>

using namespace openwire;

namespace {

// Builds by hand what a broker sends when it refuses: an exception response whose throwable
// carries a class name, a message and, if given, a nested cause. Passing a cause makes a chain of
// two; without one the chain ends at the first throwable.
StructurePtr refusal(const std::string& className, const std::string& message,
                     std::shared_ptr<Throwable> cause = nullptr)
{
    StructurePtr response = DataStructure::create(Type::ExceptionResponse);
    auto throwable = std::make_shared<Throwable>();
    throwable->className = className;
    throwable->message = message;
    throwable->cause = std::move(cause);
    // The field keeps its presence apart from its value, so the flag is set along with the
    // throwable.
    response->at(ResponseIndex::Exception).present = true;
    response->at(ResponseIndex::Exception).throwable = throwable;
    return response;
}

} // namespace

TEST(ResponseCheck, APlainResponseOrNonePasses)
{
    // A null response counts as no objection and must not be dereferenced.
    EXPECT_NO_THROW(ResponseCheck::check(nullptr, "refused", false));
    EXPECT_NO_THROW(ResponseCheck::check(DataStructure::create(Type::Response), "refused", false));
}

TEST(ResponseCheck, AnExceptionResponseRaisesWithTheBrokersMessageAndCauses)
{
    auto cause = std::make_shared<Throwable>();
    cause->className = "java.io.IOException";
    cause->message = "disk full";
    try {
        // The last argument is true here as well, yet a CMSException is expected: a fixed client
        // id alone does not make a refusal worth repeating, the exception class has to be the one
        // for a client id in use.
        ResponseCheck::check(refusal("java.lang.SecurityException", "User name or password is invalid.", cause),
                             "The message broker refused the connection", true);
        FAIL() << "no exception";
    } catch (cms::CMSException& exception) {
        // The text is the caller's own words, a colon and the outermost message, without its Java
        // class name. The class names appear only in the causes, which run from the outermost
        // throwable inwards.
        EXPECT_EQ(exception.getMessage(), "The message broker refused the connection: User name or password is invalid.");
        EXPECT_EQ(exception.getCauses(),
                  (std::vector<std::string>{"java.lang.SecurityException: User name or password is invalid.",
                                            "java.io.IOException: disk full"}));
    }
}

TEST(ResponseCheck, AnExceptionResponseWithoutDetailsRaisesWhatWasRefused)
{
    try {
        // This response is created without filling its exception field. It must still raise, and
        // the message is then the caller's words alone, with no trailing colon.
        ResponseCheck::check(DataStructure::create(Type::ExceptionResponse), "Cannot create the session", false);
        FAIL() << "no exception";
    } catch (cms::CMSException& exception) {
        EXPECT_EQ(exception.getMessage(), "Cannot create the session");
    }
}

TEST(ResponseCheck, AClientIdStillHeldIsWorthAnotherAttemptOnlyWhenFixed)
{
    // One response serves both calls below, so the flag for a fixed client id is all that can
    // change the outcome.
    const StructurePtr held = refusal("javax.jms.InvalidClientIDException", "Broker: localhost - Client: pharolux already connected");
    try {
        ResponseCheck::check(held, "The message broker refused the connection", true);
        FAIL() << "no exception";
    } catch (cms::CMSException&) {
        // The type of the exception carries the decision: a CMSException is final, any other
        // runtime_error invites another attempt. This handler comes first so that a final answer
        // cannot end up in the more general one.
        FAIL() << "taken for the broker's final answer";
    } catch (std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The message broker refused the connection: javax.jms.InvalidClientIDException: Broker: localhost "
                  "- Client: pharolux already connected");
    }
    EXPECT_THROW(ResponseCheck::check(held, "The message broker refused the connection", false), cms::CMSException);
}
