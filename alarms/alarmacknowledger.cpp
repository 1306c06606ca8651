/*
 * Turns batches of PV names into map messages on the client topic, one message for each PV.
 * Callers only append a batch to a queue under the mutex; a single worker thread takes batches out
 * in order and sends them. The session and producer have no lock of their own: the constructor
 * uses them before the thread starts, the worker while it runs, and the destructor after the join.
 */
#include "alarmacknowledger.h"

#include "joinednames.h"
#include "tellinglog.h"
#include "threadsignals.h"

#include "cmsexception.h"
#include "connection.h"
#include "mapmessage.h"
#include "message.h"
#include "messageproducer.h"
#include "session.h"
#include "topic.h"

#include <ctime>
#include <iostream>
#include <utility>

namespace Pharolux {

namespace {

const char* const applicationId = "Pharolux";

} // namespace

AlarmAcknowledger::AlarmAcknowledger(cms::Connection& connection, const AlarmSettings& settings)
    : clientTopic(settings.clientTopic())
    , configuration(settings.alarmConfiguration())
    , user(settings.userName)
    , host(settings.hostName)
{
    session = connection.createSession(cms::Session::AUTO_ACKNOWLEDGE);
    try {
        topic.reset(session->createTopic(clientTopic));
        producer.reset(session->createProducer(topic.get()));
        // Persistent, so that the broker answers each send: the record then
        // says whether it took it.
        producer->setDeliveryMode(cms::Message::PERSISTENT);
        producer->setTimeToLive(timeToLiveMs);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the session is released
        // here. An error from closing is swallowed so that the caller gets the original one.
        try {
            session->close();
        } catch (...) {
        }
        delete session;
        throw;
    }
    const ThreadSignals blocked;
    thread = std::thread([this] { run(); });
}

AlarmAcknowledger::~AlarmAcknowledger()
{
    {
        // Set under the mutex, so that the worker cannot miss it between checking its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    // No lock is needed after the join. A batch the worker had already taken out was finished and
    // reported by send().
    for (const std::vector<std::string>& pvs : waiting)
        std::cerr << "Acknowledgement not sent before stopping: " << joinedNames(pvs) << std::endl;
    try {
        session->close();
    } catch (...) {
    }
    producer.reset();
    topic.reset();
    delete session;
}

std::string AlarmAcknowledger::serverName(const std::string& pv)
{
    return "epics://" + pv;
}

void AlarmAcknowledger::acknowledge(std::vector<std::string> pvs)
{
    // An empty batch would only wake the worker to report "0 of 0".
    if (pvs.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back(std::move(pvs));
    }
    wake.notify_all();
}

void AlarmAcknowledger::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        // Checked before the queue: a stop leaves waiting batches unsent, for the destructor to
        // name.
        if (stopping)
            return;
        std::vector<std::string> pvs = std::move(waiting.front());
        waiting.pop_front();
        // Sending can block on the broker, so the mutex is free meanwhile and acknowledge() can
        // still queue.
        lock.unlock();
        send(pvs);
        lock.lock();
    }
}

void AlarmAcknowledger::send(const std::vector<std::string>& pvs)
{
    std::vector<std::string> sent;
    std::string failure;
    // Each PV succeeds or fails alone: with three PVs and an error on the second, the third is
    // still sent and the summary says 2 of 3. Only the last error text is kept.
    for (const std::string& pv : pvs) {
        try {
            std::unique_ptr<cms::MapMessage> message(session->createMapMessage());
            message->setString("TEXT", "ACK");
            message->setString("NAME", serverName(pv));
            message->setString("USER", user);
            message->setString("HOST", host);
            message->setString("APPLICATION-ID", applicationId);
            message->setString("TYPE", "alarm");
            message->setString("CONFIG", configuration);
            producer->send(message.get());
            sent.push_back(pv);
        } catch (const cms::CMSException& exception) {
            failure = exception.getMessage();
        } catch (const std::exception& exception) {
            failure = exception.what();
        }
    }
    std::cout << "Acknowledged from the desktop notification on \"" << clientTopic << "\" as " << user << "@"
              << host << ": " << sent.size() << " of " << pvs.size() << " PV(s)"
              << (failure.empty() ? std::string(".") : "; the broker did not take the others: " + failure) << std::endl;
    if (!log)
        return;
    const auto tell = [this](const std::vector<std::string>& names, bool taken, const std::string& detail) {
        if (names.empty())
            return;
        Telling telling;
        telling.channel = Telling::Channel::Desktop;
        telling.kind = Telling::Kind::Acknowledgement;
        telling.outcome = taken ? Telling::Outcome::Accepted : Telling::Outcome::Failed;
        telling.subject = "Acknowledge";
        telling.setPvs(names);
        telling.detail = detail;
        telling.at = static_cast<long>(std::time(nullptr));
        log->record(telling);
    };
    tell(sent, true, "sent to the alarm server on " + clientTopic + " as " + user + "@" + host);
    // A name listed twice counts as taken if either send succeeded.
    std::vector<std::string> lost;
    for (const std::string& pv : pvs)
        if (std::find(sent.begin(), sent.end(), pv) == sent.end())
            lost.push_back(pv);
    tell(lost, false, "the broker did not take it: " + failure + "; acknowledge it in the alarm system");
}

} // namespace Pharolux
