/*
 * Runs the pair's election and status traffic over a broker session of its own. The thread in
 * run() beats at a fixed interval and sends queued told records; onMessage() takes in what the two
 * consumers receive and feeds the lease, the roster and the inbox, which the watcher empties with
 * take(). Two mutexes split the state: mutex guards lease, roster, inbox and roleLine, stopMutex
 * guards stopping, unsent and toldWaiting. Neither is taken while the other is held, nor held
 * while sending. linkDown() and linkUp() set down, which the sending methods test before they
 * send.
 */
#include "pairlink.h"

#include "exceptionhandler.h"
#include "joinednames.h"
#include "noticetext.h"
#include "pairconfiguration.h"
#include "threadsignals.h"

#include "cmsexception.h"
#include "connection.h"
#include "mapmessage.h"
#include "message.h"
#include "messageconsumer.h"
#include "messageproducer.h"
#include "queue.h"
#include "session.h"
#include "topic.h"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <utility>

namespace Pharolux {

namespace {

const char* const heartbeatText = "HEARTBEAT";
const char* const statusText = "STATUS";
// Told records kept while the link is down; beyond, the oldest go (a new
// leader may then tell their PVs again: at least once, never lost).
const std::size_t unsentLimit = 256;

} // namespace

// Counts from the machine's boot, so a value means nothing on another host; heartbeats carry a
// sequence number instead of a time. 12 s and 345678901 ns give 12345.
long long PairLink::nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The initialisers run in the order of the members' declaration: lease and roster can use runId
// and heartbeatMs, while runName is already moved from. With a lease of 10000 the heartbeat
// interval is 1000, a partner is lost after 10000 and the lack of a leader is reported after
// 13000.
PairLink::PairLink(cms::Connection& connection, const AlarmSettings& settings, std::string runName)
    : connection(connection)
    , self(settings.pairInstance)
    , runId(std::move(runName))
    , heartbeatMs(PairConfiguration::heartbeatIntervalMs(settings.pairLeaseMs))
    , lease(settings.pairInstance, runId, settings.pairLeaseMs)
    , roster(settings.pairInstance, settings.pairLeaseMs, settings.pairLeaseMs + 3 * heartbeatMs)
{
    session = connection.createSession(cms::Session::AUTO_ACKNOWLEDGE);
    try {
        // One heartbeat ahead at most: a holder that dies takes few with it.
        queue.reset(session->createQueue(settings.pairQueue + "?consumer.exclusive=true&consumer.prefetchSize=1"));
        topic.reset(session->createTopic(settings.pairTopic()));
        queueProducer.reset(session->createProducer(queue.get()));
        queueProducer->setDeliveryMode(cms::Message::NON_PERSISTENT);
        queueProducer->setTimeToLive(settings.pairLeaseMs);
        topicProducer.reset(session->createProducer(topic.get()));
        topicProducer->setDeliveryMode(cms::Message::NON_PERSISTENT);
        queueConsumer.reset(session->createConsumer(queue.get()));
        queueConsumer->setMessageListener(this);
        topicConsumer.reset(session->createConsumer(topic.get()));
        topicConsumer->setMessageListener(this);
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the raw session pointer is
        // released here. A close that fails as well must not replace the first exception.
        try {
            session->close();
        } catch (...) {
        }
        delete session;
        throw;
    }
    roster.start(nowMs());
    ThreadSignals blocked;
    thread = boost::thread([this] { run(); });
}

PairLink::~PairLink()
{
    {
        // Set under the lock, so that the thread cannot test stopping, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(stopMutex);
        stopping = true;
    }
    stopCondition.notify_all();
    // The thread sends through the session, so it must have ended before the session is closed.
    if (thread.joinable())
        thread.join();
    try {
        session->close();
    } catch (...) {
    }
    queueConsumer.reset();
    topicConsumer.reset();
    queueProducer.reset();
    topicProducer.reset();
    delete session;
}

void PairLink::run()
{
    long long nextBeat = nowMs();
    std::unique_lock<std::mutex> lock(stopMutex);
    while (!stopping) {
        const bool beatDue = nowMs() >= nextBeat;
        // Taken out as a whole, so that sending needs no lock and publishTold() does not wait for
        // the broker.
        std::deque<ToldRecord> told = std::exchange(unsent, {});
        // Records put back below leave this false, so with the link down the thread sleeps until
        // the next beat and does not spin on them.
        toldWaiting = false;
        lock.unlock();
        if (beatDue) {
            // Counted from now, not from the last due time: after a long pause one heartbeat goes
            // out, not one for each missed interval.
            nextBeat = nowMs() + heartbeatMs;
            ReportExceptions("keeping the pair's heartbeat.", false, [this] { beat(); });
        }
        ReportExceptions("telling the pair what was told.", false, [this, &told] { sendTold(told); });
        lock.lock();
        // What could not go waits, before what came meanwhile.
        while (!told.empty()) {
            // Taken from the back and put in front, the order stays: c, d left over and e new give
            // c, d, e.
            unsent.push_front(std::move(told.back()));
            told.pop_back();
        }
        while (unsent.size() > unsentLimit)
            unsent.pop_front();
        stopCondition.wait_for(lock, std::chrono::milliseconds(std::max(1LL, nextBeat - nowMs())),
                               [this] { return stopping || toldWaiting; });
    }
}

bool PairLink::fitToLead()
{
    // The broker may drop a silent consumer sooner than the URI asked: the
    // duration is the shorter of both sides'. A lease that outlasts it could
    // see two leaders, so this instance then leaves the election (closing
    // its consumer of the queue, lest it take the others' heartbeats) until a
    // link agrees on a longer one.
    const long long agreed = connection.getInactivityDuration();
    // A negative value counts as fit. With a lease of 10000, 30000 is fit, while 10000 and 0
    // (monitor off) are not.
    const bool fit = agreed < 0 || (agreed > lease.lease());
    if (fit == wasFit)
        return fit;
    wasFit = fit;
    if (!fit) {
        std::cerr << "The pair's lease (PairLeaseTime) of " << lease.lease()
                  << " ms is not shorter than the inactivity duration agreed with the broker ("
                  << (agreed == 0 ? std::string("off") : std::to_string(agreed) + " ms")
                  << "): this instance leaves the election until a link agrees on a longer one." << std::endl;
        // Closed before mutex is taken: a listener call still under way may need that mutex to
        // finish.
        queueConsumer->close();
        std::lock_guard<std::mutex> lock(mutex);
        lease.linkLost();
    } else {
        std::cerr << "The inactivity duration agreed with the broker is longer than the pair's lease again; this "
                     "instance takes part in the election."
                  << std::endl;
        queueConsumer.reset(session->createConsumer(queue.get()));
        queueConsumer->setMessageListener(this);
    }
    return fit;
}

void PairLink::beat()
{
    const bool fit = down.load() ? wasFit : fitToLead();
    const long long now = nowMs();
    PairLease::Heartbeat heartbeat;
    bool nowLeading = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Numbering and stepping go on while the link is down; a heartbeat that is then not sent
        // never comes back and so renews nothing.
        heartbeat = lease.nextHeartbeat(now);
        nowLeading = lease.leading(now);
        for (PairRoster::Change& change : roster.step(now, nowLeading))
            inbox.changes.push_back(std::move(change));
    }
    announceRole(nowLeading);
    if (down.load())
        return;
    try {
        std::unique_ptr<cms::MapMessage> message(session->createMapMessage());
        message->setString("TEXT", heartbeatText);
        message->setString("INSTANCE", heartbeat.instance);
        message->setString("RUN", heartbeat.run);
        message->setLong("SEQUENCE", static_cast<long long>(heartbeat.sequence));
        // An unfit instance stays out of the queue but still sends its status, so the others do
        // not count it as lost.
        if (fit)
            queueProducer->send(message.get());

        std::unique_ptr<cms::MapMessage> status(session->createMapMessage());
        status->setString("TEXT", statusText);
        status->setString("INSTANCE", self);
        status->setString("RUN", runId);
        status->setBoolean("LEADING", nowLeading);
        topicProducer->send(status.get(), cms::Message::NON_PERSISTENT, 4, lease.lease());
    } catch (const cms::CMSException&) {
        // The link went down meanwhile: the transport listener says so, and
        // the lease runs out by itself.
    }
}

void PairLink::announceRole(bool nowLeading)
{
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const long long now = nowMs();
        if (nowLeading) {
            const std::vector<std::string> partners = roster.partners(now);
            line = "Leading the pair; partner: " + (partners.empty() ? std::string("none") : joinedNames(partners));
        } else if (const std::optional<std::string> leader = roster.leader(now); leader && *leader != self) {
            line = "Standing by for " + *leader;
        } else {
            // A lapse of our own lease names nobody to stand by for.
            return;
        }
        // beat() calls this at each interval; a line is printed when the role or the list of
        // partners changes.
        if (line == roleLine)
            return;
        roleLine = line;
    }
    std::cout << NoticeText::timeText(static_cast<long>(std::time(nullptr))) << ": " << line << std::endl;
}

// Serves both consumers; TEXT tells the kinds of message apart. A CMSException while reading the
// fields drops that one message with a line on cerr.
void PairLink::onMessage(const cms::Message* message)
{
    const auto* map = dynamic_cast<const cms::MapMessage*>(message);
    if (!map)
        return;
    try {
        const std::string text = map->itemExists("TEXT") ? map->getString("TEXT") : std::string();
        const long long now = nowMs();
        if (text == heartbeatText) {
            PairLease::Heartbeat heartbeat{map->getString("INSTANCE"), map->getString("RUN"),
                                           static_cast<std::uint64_t>(map->getLong("SEQUENCE"))};
            bool renewed = false;
            bool wasLeading = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Read before received() moves the lease, under the same lock, so that only the
                // step from not leading to leading is announced here.
                wasLeading = lease.leading(now);
                renewed = lease.received(heartbeat, now);
            }
            // Elected: said at once, not at the next heartbeat.
            if (renewed && !wasLeading)
                announceRole(true);
        } else if (text == statusText) {
            PairRoster::Status status{map->getString("INSTANCE"), map->getString("RUN"), map->getBoolean("LEADING")};
            std::lock_guard<std::mutex> lock(mutex);
            roster.heard(status, now);
        } else if (text == ToldRecord::text) {
            ToldRecord::Fields fields;
            for (const std::string& name : map->getMapNames())
                fields.emplace_back(name, map->getString(name));
            std::string error;
            std::optional<ToldRecord> record = ToldRecord::fromFields(fields, error);
            if (!record) {
                std::cerr << "A strange message on the pair's topic, ignored: " << error << std::endl;
                return;
            }
            // The topic also brings back what this run published itself.
            if (record->instance == self && record->run == runId)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            inbox.told.push_back(std::move(*record));
        } else {
            std::cerr << "A strange message on the pair's queue or topic, ignored (TEXT=" << text << ")." << std::endl;
        }
    } catch (const cms::CMSException& exception) {
        std::cerr << "A strange message on the pair's queue or topic, ignored: " << exception.getMessage()
                  << std::endl;
    }
}

void PairLink::linkDown()
{
    // Set before waiting for mutex, so the thread stops sending at the earliest moment.
    down.store(true);
    std::lock_guard<std::mutex> lock(mutex);
    lease.linkLost();
    roster.linkDown();
}

// The lease stays ended: leading starts again only when a heartbeat sent after the loss comes
// back.
void PairLink::linkUp()
{
    down.store(false);
    std::lock_guard<std::mutex> lock(mutex);
    roster.linkUp(nowMs());
}

bool PairLink::leading() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lease.leading(nowMs());
}

PairLink::Inbox PairLink::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(inbox, Inbox());
}

void PairLink::publishTold(ToldRecord record)
{
    record.instance = self;
    record.run = runId;
    // Sent by this link's thread: a broker that stops reading must hold up
    // the heartbeat, never the watcher.
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        unsent.push_back(std::move(record));
        if (unsent.size() > unsentLimit)
            unsent.pop_front();
        toldWaiting = true;
    }
    stopCondition.notify_all();
}

void PairLink::sendTold(std::deque<ToldRecord>& told)
{
    if (down.load())
        return;
    try {
        while (!told.empty()) {
            std::unique_ptr<cms::MapMessage> message(session->createMapMessage());
            for (const auto& [name, value] : told.front().toFields())
                message->setString(name, value);
            // Time to live 0 means no expiry in CMS, unlike the heartbeat and the status; 4 is the
            // default priority.
            topicProducer->send(message.get(), cms::Message::NON_PERSISTENT, 4, 0);
            // Removed only once send() has returned: a record whose send throws stays first and is
            // tried again.
            told.pop_front();
        }
    } catch (const cms::CMSException&) {
        // Tried again with the next heartbeat, or once the link is back.
    }
}

PairLink::View PairLink::view() const
{
    std::lock_guard<std::mutex> lock(mutex);
    const long long now = nowMs();
    View result;
    result.leading = lease.leading(now);
    result.partners = roster.partners(now);
    result.leader = roster.leader(now);
    for (const std::string& partner : result.partners)
        result.heardAgo.push_back(now - roster.lastHeard(partner).value_or(now));
    return result;
}

} // namespace Pharolux
