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

MailChannel::MailChannel(Attempt attempt, NoticeAttempt noticeAttempt)
    : attempt(std::move(attempt))
    , noticeAttempt(std::move(noticeAttempt))
    , result(std::make_shared<Result>())
{
}

MailChannel::~MailChannel() = default;

void MailChannel::add(const std::vector<AlarmStatusEntry>& entries, long now)
{
    add(entries, std::vector<std::uint64_t>(entries.size(), 0), now);
}

void MailChannel::add(const std::vector<AlarmStatusEntry>& entries, const std::vector<std::uint64_t>& tags, long now)
{
    std::vector<Waiting> fresh;
    for (std::size_t i = 0; i < entries.size(); ++i)
        fresh.push_back({entries[i], now, i < tags.size() ? tags[i] : 0});
    merge(queued, std::move(fresh));
}

void MailChannel::addNotice(const std::string& topic, EMailSender::Notice notice, long now)
{
    if (!topic.empty())
        notices.erase(std::remove_if(notices.begin(), notices.end(),
                                     [&topic](const WaitingNotice& waiting) { return waiting.topic == topic; }),
                      notices.end());
    notices.push_back({topic, std::move(notice), now});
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
            // A mail that lists the name tells of the latest alarm of the PV.
            place->tag = std::max(place->tag, item.tag);
            continue;
        }
        into.insert(place, std::move(item));
    }
}

void MailChannel::pass(long now)
{
    if (!inFlight.empty() || !noticeInFlight.empty()) {
        if (worker.busy())
            return;
        const EMailSender::Outcome outcome = result->done ? result->outcome : EMailSender::Outcome::Transient;
        if (!noticeInFlight.empty())
            settleNotice(outcome, now);
        else
            settle(outcome, now);
    }
    if ((queued.empty() && notices.empty()) || (pausedUntil != LONG_MIN && now < pausedUntil))
        return;
    start();
}

void MailChannel::start()
{
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    bool started;
    // Notices first: they say whether the alarm mails can be trusted.
    if (!notices.empty()) {
        noticeInFlight.push_back(std::move(notices.front()));
        notices.pop_front();
        NoticeAttempt send = noticeAttempt;
        started = worker.start([slot, send, notice = noticeInFlight.front().notice] {
            slot->outcome = send(notice);
            slot->done = true;
        });
        if (!started) {
            notices.push_front(std::move(noticeInFlight.front()));
            noticeInFlight.clear();
        }
        return;
    }

    inFlight = std::move(queued);
    queued.clear();
    std::vector<AlarmStatusEntry> entries;
    for (const Waiting& item : inFlight)
        entries.push_back(item.entry);
    Attempt send = attempt;
    started = worker.start([slot, send, entries = std::move(entries)]() mutable {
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
        for (const Waiting& item : inFlight)
            delivered.emplace_back(item.entry.getPVName(), item.tag);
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
        merge(queued, std::move(inFlight));
        inFlight.clear();
        pauseAfterFailure(now);
        break;
    }
}

void MailChannel::settleNotice(EMailSender::Outcome outcome, long now)
{
    WaitingNotice notice = std::move(noticeInFlight.front());
    noticeInFlight.clear();
    switch (outcome) {
    case EMailSender::Outcome::Delivered:
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Permanent:
        std::cerr << "E-mail refused by the server for good, not trying again: " + notice.notice.subject + "\n"
                  << std::flush;
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Transient: {
        // A newer word on the same matter replaces it.
        const bool superseded = !notice.topic.empty()
            && std::any_of(notices.begin(), notices.end(),
                           [&notice](const WaitingNotice& waiting) { return waiting.topic == notice.topic; });
        if (!superseded)
            notices.push_front(std::move(notice));
        pauseAfterFailure(now);
        break;
    }
    }
}

void MailChannel::pauseAfterFailure(long now)
{
    pause = pause == 0 ? firstPause : std::min(pause * 2, longestPause);
    pausedUntil = now + pause;
    giveUpOldest(now);
    if (!queued.empty() || !notices.empty())
        std::cerr << "E-mail not delivered, trying again in " + std::to_string(pause) + " s.\n" << std::flush;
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
    for (auto notice = notices.begin(); notice != notices.end();) {
        if (now - notice->since < giveUpAfter) {
            ++notice;
            continue;
        }
        std::cerr << "E-mail given up after " + std::to_string(giveUpAfter / 3600)
                         + " h without delivery: " + notice->notice.subject + "\n"
                  << std::flush;
        notice = notices.erase(notice);
    }
}

std::vector<MailChannel::Tagged> MailChannel::takeDelivered()
{
    return std::exchange(delivered, {});
}

std::size_t MailChannel::waiting() const
{
    return queued.size() + inFlight.size();
}

std::vector<MailChannel::Tagged> MailChannel::waitingTags() const
{
    std::vector<Tagged> tags;
    for (const auto* list : {&queued, &inFlight})
        for (const Waiting& item : *list)
            tags.emplace_back(item.entry.getPVName(), item.tag);
    return tags;
}

std::size_t MailChannel::noticesWaiting() const
{
    return notices.size() + noticeInFlight.size();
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
    const bool settled = ended && result->done && result->outcome != EMailSender::Outcome::Transient;
    if (!noticeInFlight.empty()) {
        if (settled) {
            settleNotice(result->outcome, 0);
        } else {
            notices.push_front(std::move(noticeInFlight.front()));
            noticeInFlight.clear();
        }
    } else if (!inFlight.empty()) {
        if (settled) {
            settle(result->outcome, 0);
        } else {
            merge(queued, std::move(inFlight));
            inFlight.clear();
        }
    }
    for (const WaitingNotice& notice : notices)
        std::cerr << "E-mail not delivered before stopping: " + notice.notice.subject + "\n" << std::flush;
    if (!queued.empty())
        std::cerr << "E-mail not delivered before stopping. It listed: " + names(queued) + "\n" << std::flush;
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
