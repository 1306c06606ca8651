/*
 * Matches broker answers to the requests waiting for them, through a map of pending entries under
 * one mutex. begin adds an entry, answer or failAll marks it done, and take, waitUntil or forget
 * removes it. Whichever outcome is set first stays, as entries already done are skipped.
 */
#include "requesttracker.h"

namespace openwire {

std::int32_t RequestTracker::begin(DataStructure& command)
{
    const std::int32_t id = nextId();
    command.setNumber(Index::CommandId, id);
    command.setNumber(Index::ResponseRequired, 1);
    std::lock_guard<std::mutex> lock(mutex);
    // Registered before the id is returned, so a caller that sends the command afterwards cannot
    // get an answer that finds no entry.
    pending[id] = Pending();
    return id;
}

bool RequestTracker::answer(std::int32_t correlation, const StructurePtr& response)
{
    bool waited = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = pending.find(correlation);
        if (found != pending.end() && !found->second.done) {
            found->second.done = true;
            found->second.outcome.response = response;
            waited = true;
        }
    }
    if (waited)
        changed.notify_all();
    return waited;
}

void RequestTracker::failAll(const std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : pending) {
            if (!entry.second.done) {
                entry.second.done = true;
                entry.second.outcome.error = error;
            }
        }
    }
    // All waiters share one condition variable, so every one is woken to check its own id.
    changed.notify_all();
}

bool RequestTracker::take(std::int32_t id, Outcome& outcome)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = pending.find(id);
    if (found == pending.end() || !found->second.done)
        return false;
    outcome = std::move(found->second.outcome);
    pending.erase(found);
    return true;
}

bool RequestTracker::waitUntil(std::int32_t id, Clock::time_point deadline, Outcome& outcome)
{
    std::unique_lock<std::mutex> lock(mutex);
    // An id that is not registered, or is forgotten meanwhile, never satisfies the condition, so
    // the call lasts until the deadline and returns false.
    const bool answered = changed.wait_until(lock, deadline, [&] {
        auto found = pending.find(id);
        return found != pending.end() && found->second.done;
    });
    // Looked up again because the entry may have gone while the wait released the lock; if
    // answered is true it is still there, as the lock has been held since the check.
    auto found = pending.find(id);
    if (answered)
        outcome = std::move(found->second.outcome);
    if (found != pending.end())
        pending.erase(found);
    return answered;
}

void RequestTracker::forget(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.erase(id);
}

std::size_t RequestTracker::registered() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
}

} // namespace openwire
