/*
 * A single thread waits on a condition variable for a job, runs it with the mutex released, and
 * then reports itself idle. start() fills the one job slot and sets busy; run() empties the slot
 * and clears busy after the job has ended. The flags sit in a State that owner and thread both
 * hold, so the thread can outlive the object that started it.
 */
#include "notificationworker.h"

#include "threadsignals.h"

#include <condition_variable>
#include <mutex>

namespace Pharolux {

struct NotificationWorker::State
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<void()> job;
    std::function<void()> onIdle;
    // Set when a job is handed over, not when it begins, so that a second start() is refused even
    // before the thread has woken.
    bool busy = false;
    bool stopping = false;
    bool ended = false;
};

NotificationWorker::NotificationWorker()
    : state(std::make_shared<State>())
{
    // Threads inherit the mask: this one must never take the stop signals.
    ThreadSignals blocked;
    thread = std::thread(&NotificationWorker::run, state);
}

NotificationWorker::~NotificationWorker()
{
    // With a deadline of now the wait ends almost at once, so even an idle thread may be detached
    // rather than joined.
    stop(Clock::now());
}

void NotificationWorker::run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&state] { return state->stopping || state->job; });
        if (!state->job)
            break;
        std::function<void()> job = std::move(state->job);
        // A moved-from std::function may still hold a target, and the wait above tests the slot,
        // so it is emptied explicitly.
        state->job = nullptr;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs report their own failures; nothing may end this thread.
        }
        // The job's captures go before the owner hears that it has ended.
        job = nullptr;
        lock.lock();
        state->busy = false;
        state->changed.notify_all();
        if (state->onIdle) {
            // Copied under the lock but called without it: a callback that calls start() or busy()
            // locks this same mutex.
            const std::function<void()> onIdle = state->onIdle;
            lock.unlock();
            onIdle();
            lock.lock();
        }
    }
    state->ended = true;
    state->changed.notify_all();
}

bool NotificationWorker::start(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->busy || state->stopping)
        return false;
    state->job = std::move(job);
    state->busy = true;
    state->changed.notify_all();
    return true;
}

void NotificationWorker::setOnIdle(std::function<void()> onIdle)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->onIdle = std::move(onIdle);
}

bool NotificationWorker::busy() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->busy;
}

bool NotificationWorker::waitIdle(Clock::time_point deadline) const
{
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_until(lock, deadline, [this] { return !state->busy; });
}

bool NotificationWorker::stop(Clock::time_point deadline)
{
    if (!thread.joinable())
        return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->stopping = true;
        // A job handed over but not yet taken is dropped, not started.
        if (state->job) {
            state->job = nullptr;
            state->busy = false;
        }
        state->changed.notify_all();
        ended = state->changed.wait_until(lock, deadline, [this] { return state->ended; });
    }
    if (ended)
        thread.join();
    else
        thread.detach();
    return ended;
}

} // namespace Pharolux
