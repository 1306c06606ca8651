/*
 * Runs each desktop notification as a job on a worker thread, while the owner keeps the queue of
 * notices and the record of what went wrong. A start call fills a fresh result slot through the
 * worker and sets the started flag; no further show can start until takeOutcome has collected that
 * slot. Taking the outcome writes the log, reports the beginning or end of a streak of failures,
 * and settles whether a notice leaves the queue. The jobs hold shared pointers and copies instead
 * of the channel itself, so they touch none of its plain members.
 */
#include "desktopchannel.h"

#include "tellinglog.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace Pharolux {

// Written by the worker thread before it marks itself idle, read by the owner
// only once it is; shared, so that a show left behind at exit still has it.
struct DesktopChannel::Result
{
    bool shown = false;
    std::string failure;
};

// An empty function selects the DesktopNotification call. The default shows share the offering
// flag and read it when they run, so a later setOfferAcknowledge also affects shows made by these
// functions.
DesktopChannel::DesktopChannel(Show show, ShowNotice showNotice, Show showReminder, TakeAcknowledged acknowledged)
    : show(show ? std::move(show)
                : Show([offer = offering](const std::vector<AlarmStatusEntry>& entries, std::string* failure) {
                      return DesktopNotification::show(entries, failure, offer->load());
                  }))
    , showReminder(showReminder
                       ? std::move(showReminder)
                       : Show([offer = offering](const std::vector<AlarmStatusEntry>& entries, std::string* failure) {
                             return DesktopNotification::showReminder(entries, failure, offer->load());
                         }))
    , showNotice(showNotice ? std::move(showNotice) : ShowNotice(&DesktopNotification::showNotice))
    , acknowledged(acknowledged ? std::move(acknowledged) : TakeAcknowledged(&DesktopNotification::takeAcknowledged))
    , result(std::make_shared<Result>())
{
}

std::vector<std::vector<std::string>> DesktopChannel::takeAcknowledged()
{
    // While acknowledging is not offered, the source is not asked at all.
    if (!offering->load())
        return {};
    return acknowledged();
}

DesktopChannel::~DesktopChannel() = default;

namespace {

Telling showOf(Telling::Kind kind, const char* summary, const std::vector<AlarmStatusEntry>& entries)
{
    Telling telling;
    telling.channel = Telling::Channel::Desktop;
    telling.kind = kind;
    telling.subject = summary;
    // The count covers all entries, while the names stop at pvLimit: with pvLimit + 5 entries the
    // telling counts them all and leaves out the last 5 names.
    telling.pvCount = entries.size();
    for (std::size_t i = 0; i < entries.size() && i < Telling::pvLimit; ++i)
        telling.pvs.push_back(entries[i].getPVName());
    return telling;
}

} // namespace

bool DesktopChannel::start(std::vector<AlarmStatusEntry> entries)
{
    // Built before the entries are moved into the job, and only when a log will read it.
    Telling telling = log ? showOf(Telling::Kind::Alarm, "Detector Alarm", entries) : Telling();
    if (!startShow(show, std::move(entries)))
        return false;
    // Replaced only after a successful start, so a refused call leaves the telling of the show
    // under way intact.
    showing = std::move(telling);
    return true;
}

bool DesktopChannel::startReminder(std::vector<AlarmStatusEntry> entries)
{
    Telling telling = log ? showOf(Telling::Kind::Reminder, "Detector Alarm reminder", entries) : Telling();
    if (!startShow(showReminder, std::move(entries)))
        return false;
    showing = std::move(telling);
    return true;
}

bool DesktopChannel::startShow(const Show& body, std::vector<AlarmStatusEntry> entries)
{
    if (started || worker.busy())
        return false;
    // Each show gets its own slot, so a job never writes into the result of another one.
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    started = worker.start([slot, body, entries = std::move(entries), shown = lastShown] {
        slot->shown = body(entries, &slot->failure);
        // Stored inside the job, before the worker turns idle, because the idle callback reads it
        // to decide whether to call the owner.
        shown->store(slot->shown);
    });
    showingNotice = false;
    return started;
}

void DesktopChannel::addNotice(const std::string& topic, DesktopNotification::Notice notice)
{
    // The one under way stays; its outcome is taken as usual.
    const auto from = notices.begin() + (showingNotice && started ? 1 : 0);
    // A notice without a topic replaces nothing and is simply queued. With a topic, a notice under
    // way may share it with the new one; takeOutcome sorts that out.
    if (!topic.empty())
        notices.erase(std::remove_if(from, notices.end(),
                                     [&topic](const WaitingNotice& waiting) { return waiting.topic == topic; }),
                      notices.end());
    notices.push_back({topic, std::move(notice)});
    ++noticeChangeCount;
}

std::vector<DesktopChannel::KeptNotice> DesktopChannel::keptNotices() const
{
    std::vector<KeptNotice> kept;
    for (const WaitingNotice& waiting : notices)
        kept.push_back({waiting.topic, waiting.notice});
    return kept;
}

void DesktopChannel::restoreNotices(std::vector<KeptNotice> kept)
{
    // Before what waits, but behind a notice under way.
    const auto at = notices.begin() + (showingNotice && started ? 1 : 0);
    std::deque<WaitingNotice> restored;
    for (KeptNotice& notice : kept) {
        // The notice under way counts as a newer word too. With A and B kept and a newer A
        // waiting, only B is put back, ahead of that A.
        const bool replaced = !notice.topic.empty()
            && std::any_of(notices.begin(), notices.end(),
                           [&notice](const WaitingNotice& waiting) { return waiting.topic == notice.topic; });
        if (!replaced)
            restored.push_back({std::move(notice.topic), std::move(notice.notice)});
    }
    notices.insert(at, std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end()));
    ++noticeChangeCount;
}

bool DesktopChannel::startNotice()
{
    if (started || notices.empty() || worker.busy())
        return false;
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    ShowNotice body = showNotice;
    // The job takes a copy of the notice, since the queue may change while it runs. The original
    // stays at the front until its outcome is taken, so it still counts as not shown.
    started = worker.start([slot, body, notice = notices.front().notice, shown = lastShown] {
        slot->shown = body(notice, &slot->failure);
        shown->store(slot->shown);
    });
    showingNotice = started;
    if (started) {
        showing = Telling();
        showing.channel = Telling::Channel::Desktop;
        showing.kind = Telling::Kind::Announcement;
        showing.subject = notices.front().notice.summary;
    }
    return started;
}

std::optional<bool> DesktopChannel::takeOutcome()
{
    if (!started || worker.busy())
        return std::nullopt;
    started = false;
    // Must come before report: tell uses the failing flag as it stood before this outcome, and
    // report changes it. The other way round, the first failure of a streak would never reach the
    // log.
    tell(*result);
    report(*result);
    // Remembered whether or not the notice got through, so that a notice that keeps failing still
    // lets alarms have their turn.
    lastWasNotice = showingNotice;
    if (showingNotice) {
        showingNotice = false;
        if (result->shown) {
            notices.pop_front();
            ++noticeChangeCount;
        } else if (!notices.front().topic.empty()) {
            // Not shown: it is tried again, unless a newer word on the same
            // matter came meanwhile.
            const std::string topic = notices.front().topic;
            // The failed notice itself counts as one, so more than 1 means a newer one with the
            // same topic waits behind it.
            if (std::count_if(notices.begin(), notices.end(),
                              [&topic](const WaitingNotice& waiting) { return waiting.topic == topic; })
                > 1) {
                notices.pop_front();
                ++noticeChangeCount;
            }
        }
        return std::nullopt;
    }
    return result->shown;
}

StatusBoard::Channel DesktopChannel::state() const
{
    StatusBoard::Channel channel;
    channel.inUse = true;
    channel.noticesWaiting = notices.size();
    // Stays true after the show has ended, until takeOutcome collects it.
    channel.busy = started;
    channel.failing = failing;
    return channel;
}

void DesktopChannel::setOnShowEnded(std::function<void()> ended)
{
    // A show that failed is tried again at the next pass, not at once: a
    // notification server that is away refuses at once, and a retry on each
    // refusal would spin.
    worker.setOnIdle([shown = lastShown, ended = std::move(ended)] {
        if (shown->load())
            ended();
    });
}

void DesktopChannel::report(const Result& outcome)
{
    // Only a change of the flag prints: failed, failed, shown gives one line for the first failure
    // and one for the recovery.
    if (!outcome.shown && !failing) {
        failing = true;
        std::cerr << "Cannot show the desktop notification, trying again while the alarm stands: "
                         + (outcome.failure.empty() ? std::string("no reason given") : outcome.failure) + "\n"
                  << std::flush;
    } else if (outcome.shown && failing) {
        failing = false;
        std::cerr << "Desktop notifications are shown again.\n" << std::flush;
    }
}

void DesktopChannel::tell(const Result& outcome)
{
    // A notification that cannot be shown is tried every second: the log
    // hears of the first failure of a streak and of the show that ends it.
    const unsigned int attempt = failuresInARow + 1;
    // The attempt number was taken beforehand, so it includes this show: after two failures, the
    // show that gets through is logged as attempt 3, and the count returns to 0.
    failuresInARow = outcome.shown ? 0 : failuresInARow + 1;
    if (!log || (!outcome.shown && failing))
        return;
    Telling telling = std::move(showing);
    showing = Telling();
    telling.outcome = outcome.shown ? Telling::Outcome::Shown : Telling::Outcome::NotShown;
    telling.attempt = attempt;
    if (!outcome.shown)
        telling.detail = (outcome.failure.empty() ? std::string("no reason given") : outcome.failure)
            + "; trying again while it matters";
    telling.at = static_cast<long>(std::time(nullptr));
    log->record(telling);
}

bool DesktopChannel::waitIdle(NotificationWorker::Clock::time_point deadline) const
{
    return worker.waitIdle(deadline);
}

bool DesktopChannel::stop(NotificationWorker::Clock::time_point deadline)
{
    const bool ended = worker.stop(deadline);
    // The result is read only once the worker has ended, as the job could otherwise still be
    // writing it. A notice shown at the last moment leaves the queue here, so the loop below does
    // not report it as not shown.
    if (ended && started && showingNotice && result->shown) {
        tell(*result);
        notices.pop_front();
        ++noticeChangeCount;
    }
    for (const WaitingNotice& waiting : notices)
        std::cerr << "Desktop notification not shown before stopping: " + waiting.notice.summary + "\n" << std::flush;
    return ended;
}

} // namespace Pharolux
