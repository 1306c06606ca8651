// The connection's listeners: called when registered, and one that throws
// is reported without anything else going wrong.

#include "listenercalls.h"

#include "cmsexception.h"
#include "exceptionlistener.h"
#include "transportlistener.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace openwire;

namespace {

// Records what it is told and, with fail set, throws a standard exception whose text can be
// reported.
class CountingExceptionListener : public cms::ExceptionListener
{
public:
    void onException(const cms::CMSException& exception) override
    {
        ++calls;
        last = exception.getMessage();
        // Thrown only after the call is recorded, so a failing call still counts.
        if (fail)
            throw std::runtime_error("listener broke");
    }
    int calls = 0;
    std::string last;
    bool fail = false;
};

// With fail set it throws an int, which has no what(). A handler for std::exception alone would
// let it through.
class CountingTransportListener : public cms::TransportListener
{
public:
    void transportInterrupted() override
    {
        ++interrupted;
        if (fail)
            throw 42;
    }
    void transportResumed() override { ++resumed; }
    int interrupted = 0;
    int resumed = 0;
    bool fail = false;
};

} // namespace

TEST(ListenerCalls, WithoutListenersNothingIsCalled)
{
    std::ostringstream errors;
    ListenerCalls calls(errors);
    EXPECT_EQ(calls.exceptionListener(), nullptr);
    // False tells the caller that nobody heard of the exception.
    EXPECT_FALSE(calls.exception(cms::CMSException("lost")));
    calls.transport(false);
    EXPECT_TRUE(errors.str().empty());
}

TEST(ListenerCalls, TheRegisteredListenersAreCalled)
{
    std::ostringstream errors;
    ListenerCalls calls(errors);
    CountingExceptionListener onException;
    CountingTransportListener onTransport;
    // The listeners are registered by address and stay owned by the test; they have to live as
    // long as calls can reach them.
    calls.setExceptionListener(&onException);
    calls.setTransportListener(&onTransport);
    EXPECT_EQ(calls.exceptionListener(), &onException);
    EXPECT_TRUE(calls.exception(cms::CMSException("lost")));
    EXPECT_EQ(onException.calls, 1);
    EXPECT_EQ(onException.last, "lost");
    // False stands for an interrupted transport and true for a resumed one.
    calls.transport(false);
    calls.transport(true);
    EXPECT_EQ(onTransport.interrupted, 1);
    EXPECT_EQ(onTransport.resumed, 1);
    EXPECT_TRUE(errors.str().empty());

    // A null pointer takes the listener away again, so the counters below must stay at 1.
    calls.setExceptionListener(nullptr);
    calls.setTransportListener(nullptr);
    EXPECT_FALSE(calls.exception(cms::CMSException("lost")));
    calls.transport(true);
    EXPECT_EQ(onException.calls, 1);
    EXPECT_EQ(onTransport.resumed, 1);
}

TEST(ListenerCalls, AListenerThatThrowsIsReported)
{
    std::ostringstream errors;
    ListenerCalls calls(errors);
    CountingExceptionListener onException;
    onException.fail = true;
    CountingTransportListener onTransport;
    onTransport.fail = true;
    calls.setExceptionListener(&onException);
    calls.setTransportListener(&onTransport);
    // Still counts as told.
    EXPECT_TRUE(calls.exception(cms::CMSException("lost")));
    calls.transport(false);
    // One line for each failure, in the order of the calls. The first carries the text of what(),
    // the second can only say that the exception is unknown.
    EXPECT_EQ(errors.str(), "Exception listener failed: listener broke\n"
                            "Transport listener failed with an unknown exception.\n");
}
