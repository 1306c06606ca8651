/*
 * Collects message ids and a link failure from the client's callbacks while the sender waits for
 * whichever settles its message. One mutex guards what they share, and both callbacks wake the
 * waiter.
 */
#include "echowatch.h"

#include "cmsexception.h"
#include "message.h"

namespace Pharolux {

void EchoWatch::onMessage(const cms::Message* message)
{
    if (!message)
        return;
    const std::string id = message->getCMSMessageID();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A repeated id is not queued again, so the queue and the set hold the same ids.
        if (arrived.insert(id).second) {
            arrivalOrder.push_back(id);
            if (arrivalOrder.size() > keptIds) {
                arrived.erase(arrivalOrder.front());
                arrivalOrder.pop_front();
            }
        }
    }
    changed.notify_all();
}

void EchoWatch::onException(const cms::CMSException& exception)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        failure = exception.getMessage();
        if (!exception.getCauses().empty())
            failure += " (" + exception.getCauses().back() + ")";
        // An empty failure means that the link stands, so a loss without a text needs one to end
        // the wait.
        if (failure.empty())
            failure = "the link to the message broker is lost";
    }
    changed.notify_all();
}

EchoWatch::Outcome EchoWatch::waitFor(const std::string& messageId, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping, so an early echo counts at once. An echo also
    // outranks a lost link.
    const bool ended = changed.wait_until(lock, deadline, [&] { return arrived.count(messageId) || !failure.empty(); });
    if (arrived.count(messageId))
        return Outcome::Echoed;
    return ended ? Outcome::LinkLost : Outcome::TimedOut;
}

std::string EchoWatch::linkFailure() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
}

} // namespace Pharolux
