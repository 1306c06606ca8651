// The request tracker: ids, answers by correlation id, deadlines, and all
// requests failing at once when the link is lost.

#include "commands.h"
#include "requesttracker.h"

#include <gtest/gtest.h>

#include <thread>

using openwire::DataStructure;
using openwire::RequestTracker;
using openwire::StructurePtr;
using namespace std::chrono_literals;

namespace {

// Builds the broker's side of an exchange: the correlation id names the command that is answered.
StructurePtr responseTo(std::int32_t id)
{
    StructurePtr response = DataStructure::create(openwire::Type::Response);
    response->setNumber(openwire::ResponseIndex::CorrelationId, id);
    return response;
}

} // namespace

TEST(RequestTracker, NumbersCommandsAndAsksForAnAnswer)
{
    RequestTracker tracker;
    const std::int32_t plain = tracker.nextId();
    StructurePtr command = openwire::Commands::keepAliveInfo();
    // begin() writes the id and the wish for an answer into the command itself, so it has to run
    // before the command is sent.
    const std::int32_t id = tracker.begin(*command);
    // Requests and plain commands draw from one sequence, so their ids do not collide on the link.
    EXPECT_EQ(id, plain + 1);
    EXPECT_EQ(command->number(openwire::Index::CommandId), id);
    EXPECT_EQ(command->number(openwire::Index::ResponseRequired), 1);
    // nextId() only hands out a number; the one request counted is that of begin().
    EXPECT_EQ(tracker.registered(), 1u);
}

TEST(RequestTracker, TheAnswerGoesToItsRequestOnly)
{
    RequestTracker tracker;
    const std::int32_t first = tracker.begin(*openwire::Commands::keepAliveInfo());
    const std::int32_t second = tracker.begin(*openwire::Commands::keepAliveInfo());
    RequestTracker::Outcome outcome;
    // take() does not wait. Without an answer it returns false and leaves the request registered.
    EXPECT_FALSE(tracker.take(first, outcome));
    // An id that was never given out is turned away and leaves the waiting requests alone.
    EXPECT_FALSE(tracker.answer(second + 100, responseTo(second + 100)));
    const StructurePtr answer = responseTo(second);
    EXPECT_TRUE(tracker.answer(second, answer));
    // A second answer to the same request finds none waiting.
    EXPECT_FALSE(tracker.answer(second, responseTo(second)));
    EXPECT_FALSE(tracker.take(first, outcome));
    ASSERT_TRUE(tracker.take(second, outcome));
    EXPECT_EQ(outcome.response, answer);
    EXPECT_TRUE(outcome.error.empty());
    // A successful take() removes its request, so only the first, still unanswered, remains.
    EXPECT_EQ(tracker.registered(), 1u);
    // For a request whose answer is no longer wanted; otherwise it would stay registered.
    tracker.forget(first);
    EXPECT_EQ(tracker.registered(), 0u);
}

TEST(RequestTracker, WaitingEndsWithTheAnswerFromAnotherThread)
{
    RequestTracker tracker;
    const std::int32_t id = tracker.begin(*openwire::Commands::keepAliveInfo());
    const StructurePtr answer = responseTo(id);
    // The answer may come before the wait below begins or during it, and both must end it.
    std::thread reader([&] { tracker.answer(id, answer); });
    RequestTracker::Outcome outcome;
    // The deadline is far: the answer ends the wait.
    EXPECT_TRUE(tracker.waitUntil(id, RequestTracker::Clock::now() + 60s, outcome));
    // The thread uses the tracker and the answer by reference, so it has to end before they go out
    // of scope.
    reader.join();
    EXPECT_EQ(outcome.response, answer);
    // The wait has taken the outcome and removed the request; no forget() is needed.
    EXPECT_EQ(tracker.registered(), 0u);
}

TEST(RequestTracker, WaitingEndsAtTheDeadlineAndForgetsTheRequest)
{
    RequestTracker tracker;
    const std::int32_t id = tracker.begin(*openwire::Commands::keepAliveInfo());
    RequestTracker::Outcome outcome;
    EXPECT_FALSE(tracker.waitUntil(id, RequestTracker::Clock::now() + 5ms, outcome));
    EXPECT_EQ(tracker.registered(), 0u);
    // A late answer finds nothing.
    EXPECT_FALSE(tracker.answer(id, responseTo(id)));
}

TEST(RequestTracker, ALostLinkFailsEveryRequestStillWaiting)
{
    RequestTracker tracker;
    const std::int32_t answered = tracker.begin(*openwire::Commands::keepAliveInfo());
    const std::int32_t waiting = tracker.begin(*openwire::Commands::keepAliveInfo());
    const std::int32_t waitedFor = tracker.begin(*openwire::Commands::keepAliveInfo());
    // Answered before the link is lost, to show that failAll() does not overwrite an outcome
    // already there.
    tracker.answer(answered, responseTo(answered));
    std::thread reader([&] { tracker.failAll("connection to the message broker lost: gone"); });
    RequestTracker::Outcome outcome;
    // True means that an outcome is there, not that the request succeeded. A caller has to look at
    // the error before using the response.
    EXPECT_TRUE(tracker.waitUntil(waitedFor, RequestTracker::Clock::now() + 60s, outcome));
    reader.join();
    EXPECT_FALSE(outcome.response);
    EXPECT_EQ(outcome.error, "connection to the message broker lost: gone");
    // failAll() sets the error but keeps the request registered until someone collects it.
    ASSERT_TRUE(tracker.take(waiting, outcome));
    EXPECT_EQ(outcome.error, "connection to the message broker lost: gone");
    // What was answered before keeps its answer.
    ASSERT_TRUE(tracker.take(answered, outcome));
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_TRUE(outcome.response);
}
