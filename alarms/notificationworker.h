#ifndef PHAROLUX_NOTIFICATIONWORKER_H
#define PHAROLUX_NOTIFICATIONWORKER_H

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Pharolux {

// One thread that does the slow work of an output (an SMTP dialogue, a call on
// the session bus), one job at a time, so that the watcher never waits for a
// server and never runs two dialogues with it at once.
//
// The thread and the job share their state with the owner through a shared
// pointer. The owner stops the thread with a bounded wait; a job that is still
// stuck in a server call by then keeps that state alive on its own and is left
// behind, and the owner says so (see stop()).
class NotificationWorker
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts the thread, with the stop signals blocked in it.
    NotificationWorker();
    // Stops the thread without waiting for a job that still runs.
    ~NotificationWorker();

    NotificationWorker(const NotificationWorker&) = delete;
    NotificationWorker& operator=(const NotificationWorker&) = delete;

    // Hands the job to the thread; false (and the job is not run) while
    // another job runs or once the worker has been stopped.
    bool start(std::function<void()> job);

    // Called on the worker's thread each time a job has ended and the worker
    // is idle again; set it before the first job.
    void setOnIdle(std::function<void()> onIdle);

    // A job has been handed over and has not ended yet.
    bool busy() const;

    // Waits until no job runs, at most until the deadline; true when none runs.
    bool waitIdle(Clock::time_point deadline) const;

    // Ends the thread: a job that runs is waited for until the deadline. True
    // when the thread has ended (and was joined); false when a job still runs,
    // which is then left to finish on its own.
    bool stop(Clock::time_point deadline);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::thread thread;
};

} // namespace Pharolux

#endif
