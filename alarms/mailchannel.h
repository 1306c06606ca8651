#ifndef PHAROLUX_MAILCHANNEL_H
#define PHAROLUX_MAILCHANNEL_H

#include "alarmstatusentry.h"
#include "emailsender.h"
#include "mailoutlet.h"
#include "notificationworker.h"
#include "telling.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Pharolux {

class TellingLog;

// Delivers the alarm e-mail at least once. PVs handed over wait here until the
// server has accepted a mail that lists them: a passing fault (no connection,
// a time-out, a 4xx reply such as greylisting) is tried again after a pause
// that doubles from 30 s up to 10 min; a 5xx refusal is reported and dropped;
// a PV that has waited 24 h is given up with a report. One SMTP dialogue runs
// at a time: PVs that come while one runs or while the channel pauses join the
// next mail.
//
// Reminders (PVs still in alarm that a mail has told of) and notices (mails
// about the daemon itself: its blindness, the end of an episode) wait in
// lists of their own, each kind in mails of its own, through the same worker,
// pause and rules; they never join the PV list of an alarm mail. Urgent
// notices go first; the other mails go in the order in which they began to
// wait, so that an episode's all-clear follows its alarm mails.
//
// Each recipient gets every mail at least once. A recipient that the server
// refuses for now (a 4xx reply to its RCPT, such as greylisting per
// recipient) while it takes the mail for others is owed that very mail: it
// waits as a notice to that recipient alone, on a pause of its own that
// doubles like the channel's, while mail to everybody goes on. A recipient
// refused for good (5xx) is reported by the sender and never tried again.
//
// Apart from the attempt itself, which runs on the channel's worker thread,
// everything happens on the caller's thread (the watcher), driven by pass().
// Times are whole seconds of the caller's monotonic clock.
class MailChannel : public MailOutlet
{
public:
    using Attempt = std::function<EMailSender::Delivery(std::vector<AlarmStatusEntry>)>;
    using NoticeAttempt = std::function<EMailSender::Delivery(const EMailSender::Notice&)>;
    static constexpr long firstPause = 30;
    static constexpr long longestPause = 600;
    static constexpr long giveUpAfter = 24 * 60 * 60;

    // Sends with the sender given, which must outlive the channel.
    explicit MailChannel(EMailSender& sender);
    // Sends with these attempts (a test's).
    MailChannel(Attempt attempt, NoticeAttempt noticeAttempt, Attempt reminderAttempt);
    ~MailChannel();

    MailChannel(const MailChannel&) = delete;
    MailChannel& operator=(const MailChannel&) = delete;

    // PVs for the next mail; a PV that already waits is not listed twice.
    // Entries are taken over: hand them in with std::move where the caller is
    // done with them.
    void add(std::vector<AlarmStatusEntry> entries, long now);
    // The same, with the caller's tag of each entry (same order).
    void add(std::vector<AlarmStatusEntry> entries, const std::vector<std::uint64_t>& tags, long now);
    // The same, made up by the caller in name order with each name once (a
    // walk over the status map): a hundred thousand PVs that fall due at once
    // are listed without a copy and without a look at their names.
    void addInNameOrder(std::vector<Waiting> items) override;

    // A notice for the next attempt. A notice on the same matter (a non-empty
    // topic) that has not gone out yet is replaced: only the latest word on a
    // matter is sent.
    void addNotice(const std::string& topic, EMailSender::Notice notice, long now,
                   NoticeOrder order = NoticeOrder::Urgent) override;

    // PVs for the next reminder, in name order with each name once; merged
    // like add().
    void addReminder(std::vector<Waiting> items) override;
    // Takes out of a reminder that has not started yet, and out of the PVs
    // held over, every PV that no longer stands in the same alarm (asked in
    // name order); a reminder left empty is dropped.
    void withdrawReminders(const std::function<bool(const std::string& name, std::uint64_t tag)>& stands) override;
    // PVs of reminders waiting, one under way included.
    std::size_t remindersWaiting() const override;
    // PVs that a mail told of only by their number (it could not name them
    // all and stay deliverable): they count as told, and the next alarm mail
    // names them beside its own, as far as it can.
    std::size_t heldOver() const override { return heldOverList.size(); }

    // One step, on every watcher pass: takes in how an attempt that has ended
    // went, and starts the next one when mail waits and no pause holds it back.
    void pass(long now) override;

    // The PVs of mails that servers have accepted since the last call, and
    // of reminders given up (which count as told: the next reminder comes a
    // whole interval later rather than at once), in name order with each
    // name once and the latest tag delivered with it. The lists are handed
    // over as they were listed, with their entries: taking in a mail of
    // 100,000 PVs copies no name.
    std::vector<Waiting> takeDelivered() override;

    // PVs waiting for delivery, those of an attempt under way included.
    std::size_t waiting() const override;
    std::vector<Tagged> waitingTags() const override;
    // The same, the tags alone: no names copied.
    std::vector<std::uint64_t> tagsWaiting() const override;
    // Notices waiting, one under way included.
    std::size_t noticesWaiting() const;
    StatusBoard::Channel state() const override;

    // Every notice that no server has accepted yet, the one under way
    // included, oldest first.
    std::vector<KeptNotice> keptNotices(long now) const override;
    // Notices kept by an earlier run, to be sent before those added since.
    void restoreNotices(std::vector<KeptNotice> kept, long now) override;
    // Changes whenever the notices waiting change: what keptNotices() returns
    // is worth saving again.
    std::uint64_t noticeChanges() const override { return noticeChangeCount; }
    // When the next attempt may start; LONG_MIN when nothing holds it back.
    long nextAttemptAt() const { return pausedUntil; }
    // Called on the worker's thread each time an attempt has ended, so that
    // its outcome can be taken in at once; set it before the first attempt.
    void setOnAttemptEnded(std::function<void()> ended) { worker.setOnIdle(std::move(ended)); }
    // For an instance of a redundant pair that does not lead: while held,
    // alarm mails, reminders and the notices that letGo does not pick wait;
    // a mail owed to some recipients goes on (only this instance knows that
    // they are owed it). An attempt under way runs to its end.
    using NoticeFilter = std::function<bool(const std::string& topic)>;
    void hold(NoticeFilter letGo);
    void release() { letGoWhileHeld = nullptr; }
    // Asked on the worker's thread right before a mail that needs the lead
    // goes out: one whose attempt began while the lead was there, and that
    // finds it gone (a leader stopped and resumed), is not sent and waits
    // again, without a pause.
    void setLeadCheck(std::function<bool()> check) { maySend = std::move(check); }
    bool held() const { return static_cast<bool>(letGoWhileHeld); }
    // Another instance told people of the PVs that the predicate picks: they
    // leave the alarm and reminder lists that wait here (not one under way)
    // and count as delivered. How many left.
    std::size_t toldElsewhere(const std::function<bool(const Waiting&)>& told);
    // Another instance sent the notice on this matter: the oldest one waiting
    // here on it (not one under way) is dropped. True when one was.
    bool withdrawNotice(const std::string& topic);

    // A mail that a server accepted, for those who keep count of what was
    // told elsewhere (the other instances of a pair).
    struct Accepted
    {
        enum class Kind { Alarms, Reminder, Notice };
        Kind kind;
        // The PVs the mail told of (named or counted); empty for a notice.
        const std::vector<Waiting>& pvs;
        // The notice's matter.
        const std::string& topic;
        // Who took it; empty: the configured recipients.
        std::vector<std::string> recipients;
    };
    // Called on the caller's thread, within pass(), for each accepted mail.
    void setOnAccepted(std::function<void(const Accepted&)> accepted) { onAccepted = std::move(accepted); }

    // Writes down what became of each mail (accepted, refused, tried again,
    // given up); set it before the first attempt. recipients: the configured
    // ones, which a mail to everybody names.
    void setLog(TellingLog* log, std::vector<std::string> recipients);

    // Waits for an attempt under way, at most until the deadline (for tests).
    bool waitIdle(NotificationWorker::Clock::time_point deadline) const;

    // At an orderly stop: an attempt under way is waited for until the
    // deadline; what is still undelivered then is reported (and still counts
    // as waiting). True when the worker thread has ended.
    bool stop(NotificationWorker::Clock::time_point deadline);

private:
    struct WaitingNotice
    {
        std::string topic;
        EMailSender::Notice notice;
        long since;
        NoticeOrder order;
        // A mail owed to recipients the server refused for now: not tried
        // before this time, after a pause of its own.
        long notBefore = LONG_MIN;
        long pause = 0;
        // The PVs of a list that no recipient has taken yet (the others were
        // refused for good): delivered once this mail goes through.
        std::shared_ptr<std::vector<Waiting>> pending;
        bool pendingReminder = false;
        bool owed = false;
        // What it tells of, and how many attempts it has had.
        Telling::Kind kind = Telling::Kind::Announcement;
        unsigned int attempts = 0;
    };
    enum class Kind { Alarms, Reminder, Notice, None };
    struct Result;

    void settle(EMailSender::Delivery& delivery, long now);
    void settleList(std::vector<Waiting>& back, bool reminder, EMailSender::Delivery& delivery, long now);
    // Of a list that a mail named only in part, the PVs it did not name.
    static std::vector<Waiting> notListed(const std::vector<Waiting>& list, const std::vector<bool>& listed);
    void settleNotice(EMailSender::Delivery& delivery, long now);
    // The mail of an attempt is owed to the recipients it names.
    void owe(EMailSender::Delivery& delivery, std::shared_ptr<std::vector<Waiting>> pending, bool reminder,
             long previousPause, long now, Telling::Kind kind);
    // Writes down what became of a mail.
    void tell(Telling::Kind kind, Telling::Outcome outcome, const std::string& subject, const std::vector<Waiting>* pvs,
              std::vector<std::string> to, unsigned int attempt, std::string detail = std::string()) const;
    // Who a mail to these recipients (none: the configured ones) reached,
    // but for those owed it.
    std::vector<std::string> reached(const std::vector<std::string>& addressed,
                                     const std::vector<std::string>& owed) const;
    bool noticeReady(const WaitingNotice& notice, long now) const
    {
        return now >= notice.notBefore && (!letGoWhileHeld || notice.owed || letGoWhileHeld(notice.topic));
    }
    Kind nextKind(long now) const;
    bool startList(const std::shared_ptr<std::vector<Waiting>>& list, const Attempt& send);
    void pauseAfterFailure(long now);
    // The pause after the next failure.
    long nextPause() const;
    void giveUpOldest(long now);
    // Hands over a list that is in name order with each name once.
    void noteDelivered(std::vector<Waiting>& list);
    void start(long now);
    // How a list handed to merge() is ordered: Strict, in name order with
    // each name once, as every list the channel keeps.
    enum class Order { Unknown, Strict };
    static void merge(std::vector<Waiting>& into, std::vector<Waiting> from, Order order = Order::Unknown);
    // Both lists in strict name order, neither empty.
    static void mergeStrict(std::vector<Waiting>& into, std::vector<Waiting> from);
    static std::string names(const std::vector<Waiting>& list);
    // The alarm lists that no server has taken yet.
    std::vector<const std::vector<Waiting>*> listsWaiting() const;
    static long oldest(const std::vector<Waiting>& list);

    Attempt attempt;
    NoticeAttempt noticeAttempt;
    Attempt reminderAttempt;
    std::vector<Waiting> queued;   // not yet in an attempt, in name order
    // Listed in the attempt under way, which reads it on the worker thread:
    // changed only once the attempt has ended.
    std::shared_ptr<std::vector<Waiting>> inFlight = std::make_shared<std::vector<Waiting>>();
    std::vector<Waiting> reminders; // the same for reminders
    std::shared_ptr<std::vector<Waiting>> remindersInFlight = std::make_shared<std::vector<Waiting>>();
    std::deque<WaitingNotice> notices; // not yet in an attempt, oldest first
    std::deque<WaitingNotice> noticeInFlight; // none or one
    std::vector<Waiting> delivered; // in name order, each name once
    std::vector<Waiting> heldOverList; // in name order, each name once
    std::shared_ptr<Result> result;
    std::uint64_t noticeChangeCount = 0;
    NoticeFilter letGoWhileHeld;
    std::function<bool()> maySend;
    std::function<bool()> leadCheck() const;
    // An attempt that was not sent goes back to where it waited.
    void putBack();
    std::function<void(const Accepted&)> onAccepted;
    void tellAccepted(Accepted::Kind kind, const std::vector<Waiting>& pvs, const std::string& topic,
                      const EMailSender::Delivery& delivery) const;
    TellingLog* log = nullptr;
    std::vector<std::string> configuredRecipients;
    // Attempts of the alarm list and of the reminders since either was last
    // taken (or given up), the one under way included.
    unsigned int alarmAttempts = 0;
    unsigned int reminderAttempts = 0;
    long pausedUntil = LONG_MIN;
    long pause = 0; // 0 while the last attempt did not fail for a passing fault
    NotificationWorker worker;
};

} // namespace Pharolux

#endif
