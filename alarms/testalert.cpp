/*
 * Sends a test through the channels asked for and gathers one outcome per channel. start() sets up
 * a shared Run with a count of open channels, hands mail and desktop to their workers and the
 * light to its own thread, and finishes on the spot a channel that cannot be tried. The outcomes
 * meet in finish(), where the one that brings the count to zero passes the whole list to done.
 * running() reads the same count, so a finished Run may stay in current without blocking the next
 * start().
 */
#include "testalert.h"

#include "desktopnotification.h"
#include "emailsender.h"
#include "flashlightreconciler.h"
#include "joinednames.h"
#include "noticetext.h"
#include "tellinglog.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>

namespace Pharolux {

// One test: the outcomes so far, and who waits for them. Shared with the
// jobs, which may end after the owner has stopped waiting.
struct TestAlert::Run
{
    // Guards outcomes, pending and done once jobs are under way; channels stays as start() filled
    // it.
    std::mutex mutex;
    std::vector<Channel> channels;
    // Parallel to channels: an empty slot is a channel still open, and pending counts those.
    std::vector<std::optional<Outcome>> outcomes;
    std::size_t pending = 0;
    Done done;
};

TestAlert::TestAlert(Parts parts)
    : parts(std::move(parts))
{
}

TestAlert::~TestAlert() = default;

const char* TestAlert::resultName(Result result)
{
    switch (result) {
    case Result::Passed: return "ok";
    case Result::Failed: return "failed";
    case Result::Skipped: return "skipped";
    }
    return "?";
}

bool TestAlert::running() const
{
    // A shared copy, so the Run stays alive here even if another start() replaces current.
    const std::shared_ptr<Run> run = std::atomic_load(&current);
    if (!run)
        return false;
    std::lock_guard<std::mutex> lock(run->mutex);
    return run->pending != 0;
}

bool TestAlert::start(std::vector<Channel> channels, Done done)
{
    if (running())
        return false;
    if (channels.empty())
        channels = {Channel::EMail, Channel::Desktop, Channel::FlashLight};
    // Each channel once, in the order asked.
    std::vector<Channel> asked;
    // Desktop, EMail, Desktop becomes Desktop, EMail.
    for (Channel channel : channels)
        if (std::find(asked.begin(), asked.end(), channel) == asked.end())
            asked.push_back(channel);

    // Filled before it is published in current and before the first job starts. With three
    // channels pending begins at 3, so a mail skipped at once leaves 2 and done is not called
    // early.
    auto run = std::make_shared<Run>();
    run->channels = asked;
    run->outcomes.resize(asked.size());
    run->pending = asked.size();
    run->done = std::move(done);
    std::atomic_store(&current, run);
    // One time for the texts of the mail and the desktop notice, so both name the moment of the
    // request however late their threads run.
    const long askedAt = static_cast<long>(std::time(nullptr));

    for (Channel channel : asked) {
        switch (channel) {
        case Channel::EMail: {
            // The first reason that applies is the one reported. A worker that does not take the
            // job also needs a finish() here, or pending would not come down to zero and running()
            // would stay true.
            std::optional<std::string> held = parts.mailHeldBy ? parts.mailHeldBy() : std::nullopt;
            if (!parts.sender)
                finish(run, {channel, Result::Skipped, "desktop mode sends no e-mail"});
            else if (!parts.mailInUse)
                finish(run, {channel, Result::Skipped, "e-mail is off (EMailNotificationTimeout is 0)"});
            else if (held)
                finish(run, {channel, Result::Skipped, *held});
            else if (!mailWorker.start([this, run, askedAt] { finish(run, mailTest(askedAt)); }))
                finish(run, {channel, Result::Failed, "the daemon is stopping"});
            break;
        }
        case Channel::Desktop:
            if (!parts.desktopInUse) {
                finish(run, {channel, Result::Skipped, "desktop notifications are off (DesktopNotificationTimeout is 0)"});
                break;
            }
            if (!desktopWorker.start([this, run, askedAt] {
                    std::string failure;
                    const bool shown = DesktopNotification::showNotice(NoticeText::testDesktop(parts.host, askedAt),
                                                                       &failure);
                    finish(run, shown ? Outcome{Channel::Desktop, Result::Passed, "shown by the notification server"}
                                      : Outcome{Channel::Desktop, Result::Failed,
                                                failure.empty() ? std::string("not shown") : failure});
                }))
                finish(run, {channel, Result::Failed, "the daemon is stopping"});
            break;
        case Channel::FlashLight:
            if (!parts.light) {
                finish(run, {channel, Result::Skipped, parts.lightOff});
                break;
            }
            // The light answers through the callback; until then its channel stays pending.
            parts.light->test(lightSeconds, [this, run](bool answered, const std::string& detail) {
                finish(run, {Channel::FlashLight, answered ? Result::Passed : Result::Failed,
                             answered ? detail + "; on for " + std::to_string(lightSeconds)
                                     + " s, then as the alarms want it"
                                      : detail});
            });
            break;
        }
    }
    return true;
}

// Runs on the mail worker's thread and writes its own record, since the recipients who took the
// mail are known here and not in finish(). A std::exception becomes a Failed outcome: if it
// escaped, finish() would be skipped and the run would stay pending.
TestAlert::Outcome TestAlert::mailTest(long askedAt) const
{
    const EMailSender::Notice notice = NoticeText::testMail(parts.host, askedAt);
    // Starts as the configured recipients and loses those still owed. Of a, b and c with b owed, a
    // and c remain; the record says AcceptedInPart, yet the test counts as Passed.
    std::vector<std::string> took = parts.sender->recipients();
    Outcome outcome{Channel::EMail, Result::Passed, std::string()};
    Telling::Outcome told = Telling::Outcome::Accepted;
    try {
        const EMailSender::Delivery delivery = parts.sender->sendNotice_internal(notice);
        took.erase(std::remove_if(took.begin(), took.end(),
                                  [&delivery](const std::string& address) {
                                      return std::find(delivery.owed.begin(), delivery.owed.end(), address)
                                          != delivery.owed.end();
                                  }),
                   took.end());
        if (delivery.outcome == EMailSender::Outcome::Delivered) {
            outcome.detail = "accepted by the server for " + joinedNames(took);
            if (!delivery.owed.empty()) {
                outcome.detail += "; refused for now for " + joinedNames(delivery.owed);
                told = Telling::Outcome::AcceptedInPart;
            }
        } else {
            outcome.result = Result::Failed;
            outcome.detail = "no recipient took it";
            took.clear();
        }
    } catch (const EMailSender::PermanentFailure& failure) {
        outcome = {Channel::EMail, Result::Failed, std::string("refused for good: ") + failure.what()};
        took.clear();
    } catch (const std::exception& failure) {
        outcome = {Channel::EMail, Result::Failed, failure.what()};
        took.clear();
    }
    tell(Channel::EMail, outcome.result == Result::Passed ? told : Telling::Outcome::Failed, notice.subject,
         outcome.detail, took);
    return outcome;
}

void TestAlert::finish(const std::shared_ptr<Run>& run, Outcome outcome)
{
    // The mail's record is written with what the server said, the light's by
    // the flash-light thread.
    const bool desktop = outcome.channel == Channel::Desktop;
    // A skipped channel is recorded here whichever it is, because no job ran that could have
    // written its record.
    if (outcome.result == Result::Skipped)
        tell(outcome.channel, Telling::Outcome::NotSent, desktop ? "Detector Alarm test" : "test", outcome.detail);
    else if (desktop)
        tell(Channel::Desktop,
             outcome.result == Result::Passed ? Telling::Outcome::Shown : Telling::Outcome::NotShown,
             "Detector Alarm test", outcome.detail);
    Done done;
    std::vector<Outcome> all;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        // An outcome for a slot already filled is dropped without touching pending, so a channel
        // is counted down once.
        for (std::size_t i = 0; i < run->channels.size(); ++i)
            if (run->channels[i] == outcome.channel && !run->outcomes[i]) {
                run->outcomes[i] = outcome;
                --run->pending;
                break;
            }
        if (run->pending != 0)
            return;
        // Moved out under the lock so that it is called once, and cleared so that the Run kept in
        // current does not hold on to what done captured.
        done = std::move(run->done);
        run->done = nullptr;
        for (const std::optional<Outcome>& each : run->outcomes)
            all.push_back(*each);
    }
    // Called without the lock, because done may ask running(), which takes the same mutex.
    if (done)
        done(all);
}

// Does nothing without a log. Attempt stays at 1 and no PVs are named; the time is that of the
// record, not of the request.
void TestAlert::tell(Channel channel, Telling::Outcome outcome, const std::string& subject, const std::string& detail,
                     const std::vector<std::string>& recipients) const
{
    if (!parts.log)
        return;
    Telling telling;
    telling.channel = channel;
    telling.kind = Telling::Kind::Test;
    telling.outcome = outcome;
    telling.subject = subject;
    telling.detail = detail;
    telling.recipients = recipients;
    telling.at = static_cast<long>(std::time(nullptr));
    parts.log->record(telling);
}

bool TestAlert::stop(NotificationWorker::Clock::time_point deadline)
{
    // Both workers are stopped before the results are joined: with the calls inside the && a mail
    // that missed the deadline would leave the desktop worker unstopped. The deadline is one point
    // in time, so the second wait does not extend it.
    const bool mailEnded = mailWorker.stop(deadline);
    const bool desktopEnded = desktopWorker.stop(deadline);
    return mailEnded && desktopEnded;
}

} // namespace Pharolux
