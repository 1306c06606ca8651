#ifndef PHAROLUX_OPENWIRE_REQUESTTRACKER_H
#define PHAROLUX_OPENWIRE_REQUESTTRACKER_H

#include "datastructure.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace openwire {

// The command ids of one connection and the requests that wait for the
// broker's answer: a request is registered under its id, answered by the
// response that carries it as correlation id, and failed, all at once, when
// the link is lost. Safe from any thread.
class RequestTracker
{
public:
    using Clock = std::chrono::steady_clock;

    struct Outcome
    {
        StructurePtr response;
        // Why no response will come; empty when one came.
        std::string error;
    };

    // The id of the next command, answered or not.
    std::int32_t nextId() { return ids.fetch_add(1); }
    // Numbers the command, asks the broker to answer it and registers it
    // for its answer; returns its id.
    std::int32_t begin(DataStructure& command);
    // Hands the response to the request with this id; false when none waits.
    bool answer(std::int32_t correlation, const StructurePtr& response);
    // Every request still waiting fails with this error.
    void failAll(const std::string& error);

    // Takes the outcome of the request if it is there; false while it waits.
    bool take(std::int32_t id, Outcome& outcome);
    // Waits until the request has its outcome (and takes it) or until the
    // deadline (and forgets it); false on the deadline.
    bool waitUntil(std::int32_t id, Clock::time_point deadline, Outcome& outcome);
    // No outcome is wanted any more.
    void forget(std::int32_t id);

    // How many requests are registered (answered or not, not yet taken).
    std::size_t registered() const;

private:
    struct Pending
    {
        bool done = false;
        Outcome outcome;
    };

    std::atomic<std::int32_t> ids{1};
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int32_t, Pending> pending;
};

} // namespace openwire

#endif
