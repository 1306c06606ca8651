#ifndef PHAROLUX_ECHOWATCH_H
#define PHAROLUX_ECHOWATCH_H

#include "exceptionlistener.h"
#include "messagelistener.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Pharolux {

// Waits for a message sent to a topic to come back from the broker to a
// consumer of the same topic: the proof that the broker took a send that it
// does not answer (a non-persistent one). Also told when the link is lost for
// good, which ends the wait at once.
class EchoWatch : public cms::MessageListener, public cms::ExceptionListener
{
public:
    enum class Outcome { Echoed, LinkLost, TimedOut };

    // On the session's delivery thread: the ids of what arrives, since the
    // echo may come before the sender has learnt its message's id.
    void onMessage(const cms::Message* message) override;
    // On the connection's reader thread.
    void onException(const cms::CMSException& exception) override;

    Outcome waitFor(const std::string& messageId, std::chrono::steady_clock::time_point deadline);
    // Why the link was lost (after LinkLost).
    std::string linkFailure() const;

private:
    // A busy topic brings other messages too; the ids kept are bounded.
    static constexpr std::size_t keptIds = 100000;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> arrivalOrder;
    std::unordered_set<std::string> arrived;
    std::string failure;
};

} // namespace Pharolux

#endif
