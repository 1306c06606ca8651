#ifndef PHAROLUX_PAIRLINK_H
#define PHAROLUX_PAIRLINK_H

#include "alarmsettings.h"
#include "messagelistener.h"
#include "pairlease.h"
#include "pairroster.h"
#include "toldrecord.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cms {
class Connection;
class Message;
class MessageConsumer;
class MessageProducer;
class Queue;
class Session;
class Topic;
}

namespace Pharolux {

// The pair's traffic over the daemon's own connection to the broker. A thread
// of its own sends a heartbeat to the leadership queue and this instance's
// status to the pair's topic every heartbeat interval; the queue's exclusive
// consumer takes back the heartbeats (PairLease: whether we lead), the
// topic's consumer hears the others' status (PairRoster) and what they told
// (ToldRecord). The watcher takes what came in at each pass and publishes
// what its mail told. A lost link ends the lease at once.
//
// All messages are non-persistent with a time to live: a heartbeat or a
// status is worth nothing later, and a told record reaches only the
// instances listening at that moment either way.
class PairLink : public cms::MessageListener
{
public:
    // What came in since the watcher last looked.
    struct Inbox
    {
        std::vector<ToldRecord> told;
        std::vector<PairRoster::Change> changes;
    };

    // Role and partners, for people.
    struct View
    {
        bool leading = false;
        std::vector<std::string> partners;
        std::optional<std::string> leader;
        // Milliseconds since each partner was last heard, in partners' order.
        std::vector<long long> heardAgo;
    };

    // Consumes and produces over the connection given, which must outlive
    // it; starts its thread. run: this run of the daemon, unique.
    PairLink(cms::Connection& connection, const AlarmSettings& settings, std::string run);
    ~PairLink() override;

    PairLink(const PairLink&) = delete;
    PairLink& operator=(const PairLink&) = delete;

    void onMessage(const cms::Message* message) override;
    // From the connection's transport listener.
    void linkDown();
    void linkUp();

    bool leading() const;
    bool isLinkDown() const { return down.load(); }
    Inbox take();
    // From the watcher: what a server took. Sent by the link's thread; one
    // that cannot be sent now is kept and sent once the link is back.
    // Fills in this instance and run.
    void publishTold(ToldRecord record);
    View view() const;
    const std::string& instance() const { return self; }

    // Milliseconds of the clock that goes on while the process is stopped
    // or the machine suspended.
    static long long nowMs();

private:
    void run();
    void beat();
    // False while the broker would drop a silent consumer within the lease.
    bool fitToLead();
    // Sends the records in turn; those left could not go.
    void sendTold(std::deque<ToldRecord>& told);
    void announceRole(bool nowLeading);

    cms::Connection& connection;
    const std::string self;
    const std::string runId;
    const long long heartbeatMs;
    cms::Session* session = nullptr;
    std::unique_ptr<cms::Queue> queue;
    std::unique_ptr<cms::Topic> topic;
    std::unique_ptr<cms::MessageConsumer> queueConsumer;
    std::unique_ptr<cms::MessageConsumer> topicConsumer;
    std::unique_ptr<cms::MessageProducer> queueProducer;
    std::unique_ptr<cms::MessageProducer> topicProducer;

    mutable std::mutex mutex;
    PairLease lease;
    PairRoster roster;
    Inbox inbox;
    std::atomic<bool> down{false};
    // What the last role line said.
    std::string roleLine;
    // The pair's thread alone.
    bool wasFit = true;

    // The thread's wake-ups: the stop, and told records to send (at most a
    // few hundred wait; beyond, the oldest go, and a new leader may then tell
    // their PVs again: at least once, never lost).
    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stopping = false;
    std::deque<ToldRecord> unsent;
    bool toldWaiting = false;
    boost::thread thread;
};

} // namespace Pharolux

#endif
