#include "mailchannel.h"

#include <algorithm>
#include <iostream>

namespace Pharolux {

// What became of one attempt. Written by the worker thread before it marks
// itself idle, read by the owner only once it is; shared, so that an attempt
// left behind at exit still has it.
struct MailChannel::Result
{
    EMailSender::Outcome outcome = EMailSender::Outcome::Transient;
    bool done = false;
};

MailChannel::MailChannel(Attempt attempt)
    : attempt(std::move(attempt))
    , result(std::make_shared<Result>())
{
}

MailChannel::~MailChannel() = default;

void MailChannel::add(const std::vector<AlarmStatusEntry>& entries, long now)
{
    std::vector<Waiting> fresh;
    for (const AlarmStatusEntry& entry : entries)
        fresh.push_back({entry, now});
    merge(queued, std::move(fresh));
}

void MailChannel::merge(std::vector<Waiting>& into, std::vector<Waiting> from)
{
    for (Waiting& item : from) {
        const std::string& name = item.entry.getPVName();
        auto place = std::lower_bound(into.begin(), into.end(), name, [](const Waiting& waiting, const std::string& key) {
            return waiting.entry.getPVName() < key;
        });
        if (place != into.end() && place->entry.getPVName() == name) {
            place->since = std::min(place->since, item.since);
            continue;
        }
        into.insert(place, std::move(item));
    }
}

void MailChannel::pass(long now)
{
    if (!inFlight.empty()) {
        if (worker.busy())
            return;
        settle(result->done ? result->outcome : EMailSender::Outcome::Transient, now);
    }
    if (queued.empty() || (pausedUntil != LONG_MIN && now < pausedUntil))
        return;

    inFlight = std::move(queued);
    queued.clear();
    std::vector<AlarmStatusEntry> entries;
    for (const Waiting& item : inFlight)
        entries.push_back(item.entry);
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    Attempt send = attempt;
    const bool started = worker.start([slot, send, entries = std::move(entries)]() mutable {
        slot->outcome = send(std::move(entries));
        slot->done = true;
    });
    if (!started) {
        merge(queued, std::move(inFlight));
        inFlight.clear();
    }
}

void MailChannel::settle(EMailSender::Outcome outcome, long now)
{
    switch (outcome) {
    case EMailSender::Outcome::Delivered:
        inFlight.clear();
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Permanent:
        // The same mail would be refused again; the sender has said why.
        std::cerr << "E-mail refused by the server for good, not trying again. It listed: " + names(inFlight) + "\n"
                  << std::flush;
        inFlight.clear();
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Transient:
        pause = pause == 0 ? firstPause : std::min(pause * 2, longestPause);
        pausedUntil = now + pause;
        merge(queued, std::move(inFlight));
        inFlight.clear();
        giveUpOldest(now);
        if (!queued.empty())
            std::cerr << "E-mail not delivered, trying again in " + std::to_string(pause) + " s.\n" << std::flush;
        break;
    }
}

void MailChannel::giveUpOldest(long now)
{
    std::vector<Waiting> expired;
    std::vector<Waiting> kept;
    for (Waiting& item : queued)
        (now - item.since >= giveUpAfter ? expired : kept).push_back(std::move(item));
    queued = std::move(kept);
    if (!expired.empty())
        std::cerr << "E-mail given up after " + std::to_string(giveUpAfter / 3600)
                         + " h without delivery. It listed: " + names(expired) + "\n"
                  << std::flush;
}

std::size_t MailChannel::waiting() const
{
    return queued.size() + inFlight.size();
}

bool MailChannel::waitIdle(NotificationWorker::Clock::time_point deadline) const
{
    return worker.waitIdle(deadline);
}

bool MailChannel::stop(NotificationWorker::Clock::time_point deadline)
{
    const bool ended = worker.stop(deadline);
    // The outcome may be read only once the worker has ended: a job left
    // behind still writes it.
    if (!inFlight.empty() && ended && result->done && result->outcome != EMailSender::Outcome::Transient) {
        settle(result->outcome, 0);
    } else {
        merge(queued, std::move(inFlight));
        inFlight.clear();
    }
    if (!queued.empty())
        std::cerr << "E-mail not delivered before stopping. It listed: " + names(queued) + "\n" << std::flush;
    queued.clear();
    return ended;
}

std::string MailChannel::names(const std::vector<Waiting>& list)
{
    std::string text;
    for (const Waiting& item : list)
        text += (text.empty() ? "" : ", ") + item.entry.getPVName();
    return text;
}

} // namespace Pharolux
