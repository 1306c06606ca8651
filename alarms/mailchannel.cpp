/*
 * Queues alarm entries, reminders and notices and sends them as mails, one at a time, on a worker
 * thread, so that pass() does not wait for the mail server. Each pass() settles an attempt that
 * has ended, then, unless a pause runs, lets nextKind() choose what start() hands to the worker
 * next. What is in flight leaves its waiting list and then goes back there, on to the delivered
 * list, or into a mail owed to the recipients who refused it for now. The PV lists stay in name
 * order with each name once, which the strict merges need and keep up. A failure of a whole mail
 * pauses the channel, while a mail owed to some recipients has a pause of its own.
 */
#include "mailchannel.h"

#include "joinednames.h"
#include "searchfrom.h"
#include "tellinglog.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace Pharolux {

// What became of one attempt. Written by the worker thread before it marks
// itself idle, read by the owner only once it is; shared, so that an attempt
// left behind at exit still has it.
struct MailChannel::Result
{
    // Keeps its default value when the attempt was skipped.
    EMailSender::Delivery delivery;
    // Set last by the job, so that a job that ended early is told from one with an outcome.
    bool done = false;
    // Not sent: the lead was gone when the worker came to it.
    bool skipped = false;
};

// The three functions hold the sender by reference and are copied into the jobs, so the sender
// must outlive every job, one left behind at exit included.
MailChannel::MailChannel(EMailSender& sender)
    : MailChannel([&sender](std::vector<AlarmStatusEntry> entries) { return sender.sendAlarmNotification(std::move(entries)); },
                  [&sender](const EMailSender::Notice& notice) { return sender.sendNotice(notice); },
                  [&sender](std::vector<AlarmStatusEntry> entries) { return sender.sendReminder(std::move(entries)); })
{
}

// The result is never null, not even before the first attempt: stop() reads it without asking
// whether anything was ever sent.
MailChannel::MailChannel(Attempt attempt, NoticeAttempt noticeAttempt, Attempt reminderAttempt)
    : attempt(std::move(attempt))
    , noticeAttempt(std::move(noticeAttempt))
    , reminderAttempt(std::move(reminderAttempt))
    , result(std::make_shared<Result>())
{
}

MailChannel::~MailChannel() = default;

void MailChannel::add(std::vector<AlarmStatusEntry> entries, long now)
{
    // Read ahead of the call, because the order in which arguments are evaluated is not fixed and
    // the move could have emptied the entries first.
    const std::size_t count = entries.size();
    add(std::move(entries), std::vector<std::uint64_t>(count, 0), now);
}

// Takes entries in any order, with repeats allowed; merge() sorts and folds them. Tags go by
// position, and an entry beyond the end of the tags gets 0: three entries with the tags 5 and 6
// are tagged 5, 6 and 0. All begin to wait at now.
void MailChannel::add(std::vector<AlarmStatusEntry> entries, const std::vector<std::uint64_t>& tags, long now)
{
    std::vector<Waiting> fresh;
    fresh.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        fresh.push_back({std::move(entries[i]), now, i < tags.size() ? tags[i] : 0});
    merge(queued, std::move(fresh));
}

// The caller vouches for strict name order with no name twice, which is not checked here. Unlike
// add(), this keeps the waiting time and the tag each item brings.
void MailChannel::addInNameOrder(std::vector<Waiting> items)
{
    merge(queued, std::move(items), Order::Strict);
}

// Has the same precondition as addInNameOrder(), but fills a list of its own: reminders go out in
// mails apart from the alarms, with their own count of attempts.
void MailChannel::addReminder(std::vector<Waiting> items)
{
    merge(reminders, std::move(items), Order::Strict);
}

// Drops the reminders whose alarm, by name and tag, no longer stands, and also the names held over
// for the next alarm mail. A reminder in flight is left alone, since the worker may be reading its
// list.
void MailChannel::withdrawReminders(const std::function<bool(const std::string&, std::uint64_t)>& stands)
{
    const auto gone = [&stands](const Waiting& item) { return !stands(item.entry.getPVName(), item.tag); };
    reminders.erase(std::remove_if(reminders.begin(), reminders.end(), gone), reminders.end());
    heldOverList.erase(std::remove_if(heldOverList.begin(), heldOverList.end(), gone), heldOverList.end());
}

void MailChannel::addNotice(const std::string& topic, EMailSender::Notice notice, long now, NoticeOrder order)
{
    // Only waiting notices are replaced. One in flight on the same matter goes on, and
    // settleNotice() drops it if it fails and finds the newer one here. Mails owed to some
    // recipients have an empty topic and so are not touched.
    if (!topic.empty())
        notices.erase(std::remove_if(notices.begin(), notices.end(),
                                     [&topic](const WaitingNotice& waiting) { return waiting.topic == topic; }),
                      notices.end());
    // The only notice without a matter is the end of an episode.
    notices.push_back({topic, std::move(notice), now, order, LONG_MIN, 0, nullptr, false, false,
                       topic.empty() ? Telling::Kind::AllClear : Telling::Kind::Announcement, 0});
    // Moves on whenever a notice comes, goes or is replaced. A step between waiting and in flight
    // does not count, as keptNotices() covers both.
    ++noticeChangeCount;
}

// Merges a list into one that is in strict name order already, and leaves it so. Strict is a
// promise about the incoming list; with Unknown the order is looked at first, and sorting is done
// only where it is needed.
void MailChannel::merge(std::vector<Waiting>& into, std::vector<Waiting> from, Order order)
{
    if (from.empty())
        return;
    // Both lists in name order make it one walk: a hundred thousand PVs that
    // fall due at once are merged while the watcher holds the status map.
    const auto byName = [](const Waiting& left, const Waiting& right) {
        return left.entry.getPVName() < right.entry.getPVName();
    };
    if (order == Order::Unknown) {
        // One look tells whether each name comes after the one before it.
        const auto notAfter = [&byName](const Waiting& left, const Waiting& right) { return !byName(left, right); };
        // Looks for a neighbour that does not come strictly after the one before. A, B, C has none
        // and counts as strict; A, C, B needs sorting, and A, A, B needs the folding below
        // although it is sorted.
        if (std::adjacent_find(from.begin(), from.end(), notAfter) == from.end())
            order = Order::Strict;
        else
            std::stable_sort(from.begin(), from.end(), byName);
    }
    // Nothing waits yet and no name comes twice, as when a batch falls due: taken as it is.
    if (into.empty() && order == Order::Strict) {
        // Saves the walk over the names when there is nothing to merge with.
        into = std::move(from);
        return;
    }
    if (order == Order::Strict) {
        mergeStrict(into, std::move(from));
        return;
    }

    std::vector<Waiting> merged;
    merged.reserve(into.size() + from.size());
    const auto take = [&merged](Waiting& item) {
        // Equal names arrive here one after the other, whether from the two lists or from repeats
        // within the incoming one, so a look at the last item taken is enough to fold them.
        if (!merged.empty() && merged.back().entry.getPVName() == item.entry.getPVName()) {
            Waiting& place = merged.back();
            // The earlier time stays, so that the wait until giving up is counted from the first
            // alarm not yet told. An item waiting since 100 with tag 4 that meets one since 160
            // with tag 7 becomes since 100 with tag 7.
            place.since = std::min(place.since, item.since);
            // A mail that lists the name tells of the latest alarm of the PV.
            place.tag = std::max(place.tag, item.tag);
            return;
        }
        merged.push_back(std::move(item));
    };
    auto kept = into.begin();
    auto fresh = from.begin();
    while (kept != into.end() || fresh != from.end()) {
        // On equal names the entry already waiting stays.
        if (fresh == from.end() || (kept != into.end() && !byName(*fresh, *kept)))
            take(*kept++);
        else
            take(*fresh++);
    }
    into = std::move(merged);
}

// Both lists must be in strict name order. With A, C, E waiting and D coming in, D is the shorter
// list: the search places it at index 2, A and C are moved over, D follows, and E comes with the
// rest at the end.
void MailChannel::mergeStrict(std::vector<Waiting>& into, std::vector<Waiting> from)
{
    // Each item of the shorter list is placed in the longer one by a search
    // that goes on from the last place; the runs of the longer list between
    // them are moved on unread. A PV that falls due while 100,000 wait for a
    // server costs a few dozen names read, not 100,000.
    const bool intoLonger = into.size() >= from.size();
    std::vector<Waiting>& longer = intoLonger ? into : from;
    std::vector<Waiting>& shorter = intoLonger ? from : into;
    const auto nameOf = [](const Waiting& item) -> const std::string& { return item.entry.getPVName(); };
    std::vector<Waiting> merged;
    merged.reserve(into.size() + from.size());
    // Only ever moves forward: the shorter list is in order too, so a later name cannot belong
    // before an earlier one.
    std::size_t at = 0;
    for (Waiting& item : shorter) {
        const std::size_t place = searchFrom(longer, at, item.entry.getPVName(), nameOf);
        // Everything before the place comes ahead of the item and is moved without a look at its
        // name.
        for (; at < place; ++at)
            merged.push_back(std::move(longer[at]));
        if (at < longer.size() && nameOf(longer[at]) == nameOf(item)) {
            // The entry already waiting stays; a mail that lists the name
            // tells of the latest alarm of the PV.
            Waiting& kept = intoLonger ? longer[at] : item;
            // Which of the two was waiting already depends on which list turned out the shorter,
            // so the roles are chosen here and not taken from the loop.
            const Waiting& other = intoLonger ? item : longer[at];
            kept.since = std::min(kept.since, other.since);
            kept.tag = std::max(kept.tag, other.tag);
            merged.push_back(std::move(kept));
            // Steps over the longer list's item of the same name, which is folded in now;
            // otherwise the name would be in the result twice.
            ++at;
        } else {
            merged.push_back(std::move(item));
        }
    }
    for (; at < longer.size(); ++at)
        merged.push_back(std::move(longer[at]));
    // Assigned only at the end, because longer and shorter refer to the two lists up to here.
    into = std::move(merged);
}

// The lists are ordered by name and not by time, so every item is looked at. An empty list gives
// LONG_MAX, which is later than any real time.
long MailChannel::oldest(const std::vector<Waiting>& list)
{
    long since = LONG_MAX;
    for (const Waiting& item : list)
        since = std::min(since, item.since);
    return since;
}

// One step of the channel, on the owner's thread. At most one mail is in flight, in one of three
// places; while the worker is at it nothing else is started, and what is added meanwhile waits.
void MailChannel::pass(long now)
{
    if (!inFlight->empty() || !remindersInFlight->empty() || !noticeInFlight.empty()) {
        if (worker.busy())
            return;
        if (result->skipped) {
            // No pause is set for a skipped attempt, as no server failed: it may be started again
            // further down in this same pass.
            putBack();
        } else {
            // A job that ended without marking itself done is settled with a default delivery, so
            // that its list does not stay in flight for good.
            EMailSender::Delivery delivery;
            if (result->done)
                delivery = std::move(result->delivery);
            if (!noticeInFlight.empty())
                settleNotice(delivery, now);
            else
                settle(delivery, now);
        }
    }
    // The pause holds back everything, urgent notices included. Settling comes before this test,
    // so an outcome is never kept waiting by it.
    if (pausedUntil != LONG_MIN && now < pausedUntil)
        return;
    start(now);
}

// Works on the times alone and changes nothing. With alarms waiting since 100, reminders since 90
// and a notice since 100 the reminders go first; if all three had waited since 100, it would be
// the alarms.
MailChannel::Kind MailChannel::nextKind(long now) const
{
    // Urgent notices first: they say whether the alarm mails can be trusted.
    // The rest in the order in which they began to wait; on a tie alarms
    // before reminders before notices. A mail owed to some recipients waits
    // for its own pause.
    long noticeSince = LONG_MAX;
    for (const WaitingNotice& notice : notices) {
        if (!noticeReady(notice, now))
            continue;
        if (notice.order == NoticeOrder::Urgent)
            return Kind::Notice;
        noticeSince = std::min(noticeSince, notice.since);
    }
    // While the channel is held, alarms and reminders stay in their lists, however long they have
    // waited.
    if (letGoWhileHeld)
        return noticeSince != LONG_MAX ? Kind::Notice : Kind::None;
    const long alarmsSince = queued.empty() ? LONG_MAX : oldest(queued);
    const long remindersSince = reminders.empty() ? LONG_MAX : oldest(reminders);
    if (!queued.empty() && alarmsSince <= remindersSince && alarmsSince <= noticeSince)
        return Kind::Alarms;
    if (!reminders.empty() && remindersSince <= noticeSince)
        return Kind::Reminder;
    return noticeSince != LONG_MAX ? Kind::Notice : Kind::None;
}

void MailChannel::start(long now)
{
    const Kind kind = nextKind(now);
    if (kind == Kind::None)
        return;
    // A new result for each attempt: nothing of the last outcome can be taken for this one, and a
    // job left behind writes to a slot of its own.
    result = std::make_shared<Result>();
    std::shared_ptr<Result> slot = result;
    switch (kind) {
    case Kind::None:
        return;
    case Kind::Notice: {
        auto next = std::find_if(notices.begin(), notices.end(), [this, now](const WaitingNotice& notice) {
            return noticeReady(notice, now) && notice.order == NoticeOrder::Urgent;
        });
        // No urgent notice is ready, so the first ready one in the queue goes. Both searches ask
        // noticeReady() with the same time as nextKind() did.
        if (next == notices.end())
            next = std::find_if(notices.begin(), notices.end(),
                                [this, now](const WaitingNotice& notice) { return noticeReady(notice, now); });
        // Moved out before the erase, which ends the validity of the iterator.
        noticeInFlight.push_back(std::move(*next));
        notices.erase(next);
        // Counted before the start, so that settleNotice() finds the number of this attempt;
        // putBack() takes it off again when nothing was sent.
        ++noticeInFlight.front().attempts;
        NoticeAttempt send = noticeAttempt;
        // The job gets copies of the notice, the sending function and the lead check, and so reads
        // no member of the channel that the owner may change meanwhile.
        const bool started = worker.start([slot, send, notice = noticeInFlight.front().notice, check = leadCheck()] {
            if (check && !check()) {
                slot->skipped = true;
                slot->done = true;
                return;
            }
            slot->delivery = send(notice);
            slot->done = true;
        });
        if (!started) {
            // Back to the front, where it is ahead of the other notices for the next try.
            notices.push_front(std::move(noticeInFlight.front()));
            noticeInFlight.clear();
        }
        return;
    }
    case Kind::Alarms:
        // Names that an earlier mail only counted ride along with the next alarms. They do not
        // cause a mail by themselves, as nextKind() does not look at them.
        merge(queued, std::exchange(heldOverList, {}), Order::Strict);
        // Shared with the job, which reads it without a lock: until the worker is idle the list
        // must not be changed.
        inFlight = std::make_shared<std::vector<Waiting>>(std::move(queued));
        queued.clear();
        if (!startList(inFlight, attempt)) {
            // The worker did not take the job, so nothing else reads the list and it can be moved
            // back.
            merge(queued, std::move(*inFlight), Order::Strict);
            inFlight->clear();
            return;
        }
        ++alarmAttempts;
        return;
    case Kind::Reminder:
        remindersInFlight = std::make_shared<std::vector<Waiting>>(std::move(reminders));
        reminders.clear();
        if (!startList(remindersInFlight, reminderAttempt)) {
            merge(reminders, std::move(*remindersInFlight), Order::Strict);
            remindersInFlight->clear();
            return;
        }
        ++reminderAttempts;
        return;
    }
}

// The job shares ownership of the list and the result, so both stay alive even if the job is left
// behind at exit. Returns false when the worker did not start it; the caller then puts the list
// back.
bool MailChannel::startList(const std::shared_ptr<std::vector<Waiting>>& list, const Attempt& send)
{
    std::shared_ptr<Result> slot = result;
    std::shared_ptr<const std::vector<Waiting>> listed = list;
    return worker.start([slot, send, listed, check = leadCheck()] {
        // A leader resumed after a pause finds its lease run out here.
        if (check && !check()) {
            // Both flags are needed: pass() looks at skipped first and puts the list back instead
            // of settling it.
            slot->skipped = true;
            slot->done = true;
            return;
        }
        // The entries are copied here, on the worker, not in the watcher's pass.
        std::vector<AlarmStatusEntry> entries;
        entries.reserve(listed->size());
        for (const Waiting& item : *listed)
            entries.push_back(item.entry);
        slot->delivery = send(std::move(entries));
        slot->done = true;
    });
}

void MailChannel::settle(EMailSender::Delivery& delivery, long now)
{
    // Only one of the two lists can be filled, as a new attempt starts only after the last one has
    // been settled or put back.
    if (!remindersInFlight->empty())
        settleList(reminders, true, delivery, now);
    else
        settleList(queued, false, delivery, now);
}

// Decides where the list in flight goes: on to the delivered list, dropped, into an owed mail, or
// back among the waiting. Each branch leaves it empty, since pass() takes a filled list for an
// attempt still to be settled.
void MailChannel::settleList(std::vector<Waiting>& back, bool reminder, EMailSender::Delivery& delivery, long now)
{
    std::vector<Waiting>& sent = reminder ? *remindersInFlight : *inFlight;
    unsigned int& attempts = reminder ? reminderAttempts : alarmAttempts;
    // Set to 0 for the next mail; only a failure that sends the same list round again puts the
    // number back. After a third failed try it is 3 once more, and start() makes it 4.
    const unsigned int attempt = std::exchange(attempts, 0);
    const Telling::Kind kind = reminder ? Telling::Kind::Reminder : Telling::Kind::Alarm;
    const std::string subject = reminder ? EMailSender::reminderSubject : EMailSender::alarmSubject;
    switch (delivery.outcome) {
    case EMailSender::Outcome::Delivered:
        // Named or only counted, every PV of the list was told of; those
        // only counted are named in the next alarm mail (a reminder names
        // anew whatever it can).
        if (!reminder && !delivery.listed.empty())
            merge(heldOverList, notListed(sent, delivery.listed), Order::Strict);
        tell(kind, delivery.owed.empty() ? Telling::Outcome::Accepted : Telling::Outcome::AcceptedInPart, subject,
             &sent, reached({}, delivery.owed), attempt,
             delivery.owed.empty() ? std::string() : "refused for now for " + joinedNames(delivery.owed));
        // Has to come before the two steps below: noteDelivered() empties the list, and owe()
        // moves the mail and the owed addresses out of the delivery.
        tellAccepted(reminder ? Accepted::Kind::Reminder : Accepted::Kind::Alarms, sent, std::string(), delivery);
        noteDelivered(sent);
        sent.clear();
        // The server took a mail, so the next failure begins again with the shortest pause.
        pause = 0;
        pausedUntil = LONG_MIN;
        // The PVs count as told already, so the owed mail carries no list of them.
        if (!delivery.owed.empty())
            owe(delivery, nullptr, reminder, 0, now, kind);
        break;
    case EMailSender::Outcome::Permanent:
        // The same mail would be refused again; the sender has said why.
        std::cerr << std::string(reminder ? "E-mail reminder" : "E-mail")
                         + " refused by the server for good, not trying again. It listed: " + names(sent) + "\n"
                  << std::flush;
        tell(kind, Telling::Outcome::Refused, subject, &sent, reached({}, {}), attempt, "not tried again");
        // A refused reminder counts as told, so it is not due again at once. Refused alarms do
        // not: no mail told of them.
        if (reminder)
            noteDelivered(sent);
        sent.clear();
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Transient:
        if (!delivery.owed.empty()) {
            // Nobody took it, but the server answered: those it refused for
            // good are not asked again, those it refused for now are owed it.
            tell(kind, Telling::Outcome::Failed, subject, &sent, reached({}, {}), attempt,
                 "refused for now for " + joinedNames(delivery.owed) + ", tried again for them alone");
            // Here the list goes along with the mail, as nobody has been told yet: its PVs count
            // as delivered only once one of the owed recipients takes it.
            owe(delivery, std::make_shared<std::vector<Waiting>>(std::exchange(sent, {})), reminder, 0, now, kind);
            // The channel itself does not pause, since the server did answer; only the owed mail
            // waits.
            pause = 0;
            pausedUntil = LONG_MIN;
            break;
        }
        attempts = attempt;
        // Written before pauseAfterFailure() moves the pause on, so nextPause() gives the very
        // number that will be used.
        tell(kind, Telling::Outcome::Failed, subject, &sent, reached({}, {}), attempt,
             "trying again in " + std::to_string(nextPause()) + " s");
        merge(back, std::move(sent), Order::Strict);
        sent.clear();
        pauseAfterFailure(now);
        break;
    }
}

// Turns a mail that some recipients refused for now into a notice for them alone. pending holds
// the PV list if nobody has taken the mail yet, and is null if somebody has. It takes the mail and
// the addresses out of the delivery.
void MailChannel::owe(EMailSender::Delivery& delivery, std::shared_ptr<std::vector<Waiting>> pending, bool reminder,
                      long previousPause, long now, Telling::Kind kind)
{
    // The empty topic keeps a newer notice from replacing it.
    WaitingNotice owed{std::string(), std::move(delivery.mail), now, NoticeOrder::InTurn, LONG_MIN, 0, nullptr,
                       false, false, kind, 0};
    owed.notice.recipients = std::move(delivery.owed);
    // A previous pause of 0 means the first refusal. Otherwise the pause doubles: after 40 s comes
    // 80 s, or longestPause if that is less.
    owed.pause = previousPause == 0 ? firstPause : std::min(previousPause * 2, longestPause);
    owed.notBefore = now + owed.pause;
    owed.pending = std::move(pending);
    owed.pendingReminder = reminder;
    owed.owed = true;
    std::string addresses;
    for (const std::string& address : owed.notice.recipients)
        addresses += (addresses.empty() ? "" : ", ") + address;
    std::cerr << "Trying the e-mail \"" + owed.notice.subject + "\" again for " + addresses + " alone in "
                     + std::to_string(owed.pause) + " s.\n"
              << std::flush;
    notices.push_back(std::move(owed));
    ++noticeChangeCount;
}

// Settles an ordinary notice or a mail owed to some recipients. The notice is taken out of flight
// first, so each branch need only put back or owe what is to be tried again.
void MailChannel::settleNotice(EMailSender::Delivery& delivery, long now)
{
    WaitingNotice notice = std::move(noticeInFlight.front());
    noticeInFlight.clear();
    ++noticeChangeCount;
    const std::vector<Waiting>* listed = notice.pending.get();
    switch (delivery.outcome) {
    case EMailSender::Outcome::Delivered:
        tell(notice.kind, delivery.owed.empty() ? Telling::Outcome::Accepted : Telling::Outcome::AcceptedInPart,
             notice.notice.subject, listed, reached(notice.notice.recipients, delivery.owed), notice.attempts,
             delivery.owed.empty() ? std::string() : "refused for now for " + joinedNames(delivery.owed));
        // A mail owed to some recipients told its PVs already, unless nobody
        // had taken it before.
        if (notice.pending)
            tellAccepted(notice.pendingReminder ? Accepted::Kind::Reminder : Accepted::Kind::Alarms, *notice.pending,
                         std::string(), delivery);
        else if (!notice.owed)
            tellAccepted(Accepted::Kind::Notice, {}, notice.topic, delivery);
        // After tellAccepted(), which still needs the list that this empties.
        if (notice.pending)
            noteDelivered(*notice.pending);
        pause = 0;
        pausedUntil = LONG_MIN;
        if (!delivery.owed.empty())
            owe(delivery, nullptr, false, notice.pause, now, notice.kind);
        break;
    case EMailSender::Outcome::Permanent:
        std::cerr << "E-mail refused by the server for good, not trying again: " + notice.notice.subject + "\n"
                  << std::flush;
        tell(notice.kind, Telling::Outcome::Refused, notice.notice.subject, listed,
             reached(notice.notice.recipients, {}), notice.attempts, "not tried again");
        // A reminder counts as told even so: the next one comes an interval later.
        if (notice.pending && notice.pendingReminder)
            noteDelivered(*notice.pending);
        pause = 0;
        pausedUntil = LONG_MIN;
        break;
    case EMailSender::Outcome::Transient: {
        // A mail owed to some recipients keeps to a pause of its own whatever
        // failed: a mailbox that stays full must not hold back everybody
        // else's mail. A server that is down shows in the next mail to all.
        if (delivery.owed.empty() && notice.pause != 0) {
            // A pause other than 0 marks an owed mail. Filling in its own recipients and text
            // makes the branch below owe it again with a longer pause, instead of pausing the
            // whole channel.
            delivery.owed = notice.notice.recipients;
            delivery.mail = notice.notice;
        }
        if (!delivery.owed.empty()) {
            tell(notice.kind, Telling::Outcome::Failed, notice.notice.subject, listed,
                 reached(notice.notice.recipients, {}), notice.attempts,
                 "tried again for " + joinedNames(delivery.owed) + " alone");
            // Saved because owe() builds a new notice whose count starts at 0.
            const unsigned int attempts = notice.attempts;
            owe(delivery, std::move(notice.pending), notice.pendingReminder, notice.pause, now, notice.kind);
            // Still the same mail to the same people.
            notices.back().attempts = attempts;
            pause = 0;
            pausedUntil = LONG_MIN;
            break;
        }
        // A newer word on the same matter replaces it.
        const bool superseded = !notice.topic.empty()
            && std::any_of(notices.begin(), notices.end(),
                           [&notice](const WaitingNotice& waiting) { return waiting.topic == notice.topic; });
        // Said with the pause to come, so it must stand before pauseAfterFailure().
        tell(notice.kind, Telling::Outcome::Failed, notice.notice.subject, listed,
             reached(notice.notice.recipients, {}), notice.attempts,
             superseded ? "a newer word on the same matter replaces it"
                        : "trying again in " + std::to_string(nextPause()) + " s");
        if (!superseded)
            notices.push_front(std::move(notice));
        // The channel pauses even when the notice was replaced, because the server failed all the
        // same.
        pauseAfterFailure(now);
        break;
    }
    }
}

long MailChannel::nextPause() const
{
    // With a firstPause of 30 and a longestPause of 100, for example, failures in a row would give
    // 30, 60, 100 and 100.
    return pause == 0 ? firstPause : std::min(pause * 2, longestPause);
}

void MailChannel::pauseAfterFailure(long now)
{
    pause = nextPause();
    pausedUntil = now + pause;
    // Comes before the message, so that a retry is announced only if something is left to send.
    giveUpOldest(now);
    if (!queued.empty() || !reminders.empty() || !notices.empty())
        std::cerr << "E-mail not delivered, trying again in " + std::to_string(pause) + " s.\n" << std::flush;
}

// Drops what has waited giveUpAfter seconds or longer, alarms first, then reminders, then notices.
// It runs only after a failure of a whole mail, once the failed list is back among the waiting, so
// that list is judged too.
void MailChannel::giveUpOldest(long now)
{
    const std::string after = std::to_string(giveUpAfter / 3600) + " h without delivery";
    for (bool reminder : {false, true}) {
        std::vector<Waiting>& list = reminder ? reminders : queued;
        // Most failures give up nothing: the list stays as it is.
        if (list.empty() || now - oldest(list) < giveUpAfter)
            continue;
        std::vector<Waiting> expired;
        std::vector<Waiting> kept;
        // Judged item by item: a PV that joined the list later keeps its full time, even when
        // older ones beside it are given up.
        for (Waiting& item : list)
            (now - item.since >= giveUpAfter ? expired : kept).push_back(std::move(item));
        list = std::move(kept);
        if (expired.empty())
            continue;
        std::cerr << std::string(reminder ? "E-mail reminder" : "E-mail") + " given up after " + after
                         + ". It listed: " + names(expired) + "\n"
                  << std::flush;
        tell(reminder ? Telling::Kind::Reminder : Telling::Kind::Alarm, Telling::Outcome::GivenUp,
             reminder ? EMailSender::reminderSubject : EMailSender::alarmSubject, &expired, reached({}, {}),
             reminder ? reminderAttempts : alarmAttempts, after);
        // As with a refusal, a reminder given up counts as told and an alarm does not. This comes
        // last, as it empties the list that was just logged.
        if (reminder)
            noteDelivered(expired);
    }
    for (auto notice = notices.begin(); notice != notices.end();) {
        if (now - notice->since < giveUpAfter) {
            ++notice;
            continue;
        }
        std::cerr << "E-mail given up after " + after + ": " + notice->notice.subject
                         + (notice->pending && !notice->pendingReminder ? ". It listed: " + names(*notice->pending) : "")
                         + "\n"
                  << std::flush;
        tell(notice->kind, Telling::Outcome::GivenUp, notice->notice.subject, notice->pending.get(),
             reached(notice->notice.recipients, {}), notice->attempts, after);
        if (notice->pending && notice->pendingReminder)
            noteDelivered(*notice->pending);
        // The erase gives the next position, so the loop must not step on by itself here.
        notice = notices.erase(notice);
        ++noticeChangeCount;
    }
}

// Tells the listener which recipients took the mail. They are read from the mail in the delivery,
// so this must be called before owe() moves it away. With a, b and c addressed and b owed, a and c
// took it.
void MailChannel::tellAccepted(Accepted::Kind kind, const std::vector<Waiting>& pvs, const std::string& topic,
                               const EMailSender::Delivery& delivery) const
{
    if (!onAccepted)
        return;
    std::vector<std::string> took;
    for (const std::string& address : delivery.mail.recipients)
        if (std::find(delivery.owed.begin(), delivery.owed.end(), address) == delivery.owed.end())
            took.push_back(address);
    onAccepted(Accepted{kind, pvs, topic, std::move(took)});
}

// Asked on the owner's thread when a job is started, but the function it returns runs on the
// worker. An empty one means the job sends without asking.
std::function<bool()> MailChannel::leadCheck() const
{
    // Held, the channel starts only what goes whoever leads.
    return held() ? std::function<bool()>() : maySend;
}

// Undoes a start whose job sent nothing. The items keep the time since when they wait, so turns
// and giving up go on as if the attempt had not been made.
void MailChannel::putBack()
{
    // Not sent, so not tried either.
    if (!noticeInFlight.empty()) {
        --noticeInFlight.front().attempts;
        notices.push_front(std::move(noticeInFlight.front()));
        noticeInFlight.clear();
    } else if (!remindersInFlight->empty()) {
        --reminderAttempts;
        merge(reminders, std::move(*remindersInFlight), Order::Strict);
        remindersInFlight->clear();
    } else {
        --alarmAttempts;
        merge(queued, std::move(*inFlight), Order::Strict);
        inFlight->clear();
    }
}

void MailChannel::hold(NoticeFilter letGo)
{
    // An empty filter would read as not held in nextKind(), so it is replaced by one that lets
    // nothing go.
    letGoWhileHeld = letGo ? std::move(letGo) : NoticeFilter([](const std::string&) { return false; });
}

// Takes out the waiting alarms and reminders that somebody else has told of, and counts them as
// delivered here too. What is in flight stays, since the worker may be reading it. Returns how
// many were taken out.
std::size_t MailChannel::toldElsewhere(const std::function<bool(const Waiting&)>& told)
{
    std::size_t count = 0;
    for (std::vector<Waiting>* list : {&queued, &reminders}) {
        std::vector<Waiting> kept;
        std::vector<Waiting> gone;
        for (Waiting& item : *list)
            (told(item) ? gone : kept).push_back(std::move(item));
        // The items were all moved out for sorting, so the list has to be given back even when
        // none is gone.
        if (gone.empty()) {
            *list = std::move(kept);
            continue;
        }
        count += gone.size();
        *list = std::move(kept);
        noteDelivered(gone);
    }
    return count;
}

bool MailChannel::withdrawNotice(const std::string& topic)
{
    // Owed mails have an empty topic as well; without the first test, withdrawing the notice with
    // an empty topic could take one of them instead. A notice in flight is not found, and the
    // answer is then false.
    auto found = std::find_if(notices.begin(), notices.end(),
                              [&topic](const WaitingNotice& notice) { return !notice.owed && notice.topic == topic; });
    if (found == notices.end())
        return false;
    notices.erase(found);
    ++noticeChangeCount;
    return true;
}

void MailChannel::noteDelivered(std::vector<Waiting>& list)
{
    // A list the channel kept: in name order, each name once. The first is
    // taken as it is; a second one before they are taken is merged in, a PV
    // in both counting as told of its later alarm.
    merge(delivered, std::exchange(list, {}), Order::Strict);
}

std::vector<MailChannel::Waiting> MailChannel::takeDelivered()
{
    // Leaves the list empty, so each delivery is handed out once.
    return std::exchange(delivered, {});
}

// The alarm lists nobody has been told of yet: waiting, in flight, and those tied to a mail that
// no recipient has taken. Names held over are left out, as a mail has counted them already. The
// pointers hold only until the channel next changes its lists.
std::vector<const std::vector<MailChannel::Waiting>*> MailChannel::listsWaiting() const
{
    std::vector<const std::vector<Waiting>*> lists{&queued, inFlight.get()};
    for (const auto* kept : {&notices, &noticeInFlight})
        for (const WaitingNotice& notice : *kept)
            if (notice.pending && !notice.pendingReminder)
                lists.push_back(notice.pending.get());
    return lists;
}

std::size_t MailChannel::waiting() const
{
    // The lists are not merged for this: a PV that alarms again while its mail is in flight counts
    // twice.
    std::size_t count = 0;
    for (const auto* list : listsWaiting())
        count += list->size();
    return count;
}

std::vector<std::uint64_t> MailChannel::tagsWaiting() const
{
    std::vector<std::uint64_t> tags;
    tags.reserve(waiting());
    for (const auto* list : listsWaiting())
        for (const Waiting& item : *list)
            tags.push_back(item.tag);
    return tags;
}

std::vector<MailChannel::Tagged> MailChannel::waitingTags() const
{
    std::vector<Tagged> tags;
    for (const auto* list : listsWaiting())
        for (const Waiting& item : *list)
            tags.emplace_back(item.entry.getPVName(), item.tag);
    return tags;
}

// Goes by position: for A, B, C with the marks true, false, true it gives B. Items beyond the end
// of the marks are taken as listed. The items are copied, because the caller still needs the whole
// list.
std::vector<MailChannel::Waiting> MailChannel::notListed(const std::vector<Waiting>& list,
                                                        const std::vector<bool>& listed)
{
    std::vector<Waiting> left;
    for (std::size_t i = 0; i < list.size() && i < listed.size(); ++i)
        if (!listed[i])
            left.push_back(list[i]);
    return left;
}

std::size_t MailChannel::remindersWaiting() const
{
    // Reminders owed to some recipients are not in here; noticesWaiting() counts them.
    return reminders.size() + remindersInFlight->size();
}

StatusBoard::Channel MailChannel::state() const
{
    StatusBoard::Channel channel;
    channel.inUse = true;
    channel.alarmsWaiting = waiting();
    channel.remindersWaiting = remindersWaiting();
    channel.noticesWaiting = noticesWaiting();
    channel.busy = worker.busy();
    // Shows a failure of a whole mail only; a mailbox that refuses for now leaves the channel's
    // own pause at 0.
    channel.failing = pause != 0;
    channel.held = held();
    // LONG_MIN while no pause runs.
    channel.nextAttemptAt = pausedUntil;
    return channel;
}

std::size_t MailChannel::noticesWaiting() const
{
    return notices.size() + noticeInFlight.size();
}

// Hands out copies for keeping, the one in flight included, as its outcome is not known yet. Each
// bears its age instead of a time, so that restoreNotices() can fit it to whatever clock value it
// is given.
std::vector<MailChannel::KeptNotice> MailChannel::keptNotices(long now) const
{
    std::vector<KeptNotice> kept;
    for (const auto* list : {&noticeInFlight, &notices})
        for (const WaitingNotice& notice : *list)
            kept.push_back({notice.topic, notice.order, std::max(0L, now - notice.since), notice.notice});
    // Oldest first; among equal ages the one in flight stays ahead.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const KeptNotice& left, const KeptNotice& right) { return left.age > right.age; });
    return kept;
}

void MailChannel::restoreNotices(std::vector<KeptNotice> kept, long now)
{
    std::deque<WaitingNotice> restored;
    for (KeptNotice& notice : kept) {
        const Telling::Kind kind = notice.topic.empty() ? Telling::Kind::AllClear : Telling::Kind::Announcement;
        // Waiting time from before counts on: an age of 120 restored at 500 gives a start at 380,
        // and giving up is reckoned from there.
        restored.push_back({std::move(notice.topic), std::move(notice.notice), now - notice.age, notice.order,
                            LONG_MIN, 0, nullptr, false, false, kind, 0});
    }
    // A newer word on the same matter, added since, replaces a kept one.
    for (const WaitingNotice& notice : notices)
        if (!notice.topic.empty())
            restored.erase(std::remove_if(restored.begin(), restored.end(),
                                          [&notice](const WaitingNotice& old) { return old.topic == notice.topic; }),
                           restored.end());
    // The restored ones go in front, followed by those added since in their own order.
    for (WaitingNotice& notice : notices)
        restored.push_back(std::move(notice));
    notices = std::move(restored);
    ++noticeChangeCount;
}

bool MailChannel::waitIdle(NotificationWorker::Clock::time_point deadline) const
{
    return worker.waitIdle(deadline);
}

// Ends the worker by the deadline if it can, settles or puts back what was in flight, and reports
// what is left. The waiting lists are not cleared, so they can still be read afterwards. Returns
// false when a job was left behind.
bool MailChannel::stop(NotificationWorker::Clock::time_point deadline)
{
    const bool ended = worker.stop(deadline);
    // The outcome may be read only once the worker has ended: a job left
    // behind still writes it. A passing fault of the whole mail only puts it
    // back.
    const bool settled = ended && result->done
        && (result->delivery.outcome != EMailSender::Outcome::Transient || !result->delivery.owed.empty());
    if (!noticeInFlight.empty()) {
        if (settled) {
            // The time 0 does no harm: a failure of the whole mail is not settled here, so the
            // steps that compare waiting times with the clock are not reached.
            settleNotice(result->delivery, 0);
        } else {
            notices.push_front(std::move(noticeInFlight.front()));
            noticeInFlight.clear();
        }
    } else if (!inFlight->empty() || !remindersInFlight->empty()) {
        if (settled) {
            settle(result->delivery, 0);
        } else if (ended) {
            // One of the two is empty, and merging an empty list does nothing.
            merge(queued, std::move(*inFlight), Order::Strict);
            merge(reminders, std::move(*remindersInFlight), Order::Strict);
        } else {
            // A worker left behind may still read its list: it keeps that one.
            merge(queued, *inFlight, Order::Strict);
            merge(reminders, *remindersInFlight, Order::Strict);
        }
        // New lists instead of cleared ones, because a job left behind may still be reading the
        // old.
        inFlight = std::make_shared<std::vector<Waiting>>();
        remindersInFlight = std::make_shared<std::vector<Waiting>>();
    }
    for (const WaitingNotice& notice : notices)
        std::cerr << "E-mail not delivered before stopping: " + notice.notice.subject
                         + (notice.pending && !notice.pendingReminder ? ". It listed: " + names(*notice.pending) : "")
                         + "\n"
                  << std::flush;
    if (!queued.empty())
        std::cerr << "E-mail not delivered before stopping. It listed: " + names(queued) + "\n" << std::flush;
    if (!reminders.empty())
        std::cerr << "E-mail reminder not delivered before stopping. It listed: " + names(reminders) + "\n"
                  << std::flush;
    return ended;
}

std::string MailChannel::names(const std::vector<Waiting>& list)
{
    std::string text;
    for (const Waiting& item : list)
        text += (text.empty() ? "" : ", ") + item.entry.getPVName();
    return text;
}

void MailChannel::setLog(TellingLog* newLog, std::vector<std::string> recipients)
{
    log = newLog;
    // Stand for the addressees of every mail that names none itself; see reached().
    configuredRecipients = std::move(recipients);
}

void MailChannel::tell(Telling::Kind kind, Telling::Outcome outcome, const std::string& subject,
                       const std::vector<Waiting>* pvs, std::vector<std::string> to, unsigned int attempt,
                       std::string detail) const
{
    if (!log)
        return;
    Telling telling;
    telling.channel = Telling::Channel::EMail;
    telling.kind = kind;
    telling.outcome = outcome;
    telling.subject = subject;
    if (pvs) {
        // The full number, even where only the first pvLimit names follow.
        telling.pvCount = pvs->size();
        for (std::size_t i = 0; i < pvs->size() && i < Telling::pvLimit; ++i)
            telling.pvs.push_back((*pvs)[i].entry.getPVName());
    }
    telling.recipients = std::move(to);
    // Something given up before it was ever tried would otherwise be logged as attempt 0.
    telling.attempt = std::max(attempt, 1U);
    telling.detail = std::move(detail);
    // The calendar time and not the caller's now, which is used only to reckon waits and pauses.
    telling.at = static_cast<long>(std::time(nullptr));
    log->record(telling);
}

// The addressees without those still owed the mail; an empty first list means the configured
// recipients. With a and b configured and b owed, the result is a. With nobody owed it is everyone
// addressed, which is how failures and refusals are logged.
std::vector<std::string> MailChannel::reached(const std::vector<std::string>& addressed,
                                              const std::vector<std::string>& owed) const
{
    std::vector<std::string> took;
    for (const std::string& address : addressed.empty() ? configuredRecipients : addressed)
        if (std::find(owed.begin(), owed.end(), address) == owed.end())
            took.push_back(address);
    return took;
}

} // namespace Pharolux
