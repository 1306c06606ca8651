#ifndef PHAROLUX_MAILOUTLET_H
#define PHAROLUX_MAILOUTLET_H

#include "alarmstatusentry.h"
#include "emailsender.h"
#include "statusboard.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Pharolux {

// What the alarm policy asks of the e-mail channel: PVs, reminders and
// notices handed in, a step each pass, and what servers took. MailChannel is
// the one the daemon runs; tests put a channel of their own in its place.
// Times are whole seconds of the caller's monotonic clock.
class MailOutlet
{
public:
    enum class NoticeOrder { Urgent, InTurn };

    // A PV as the caller knows it: the tag tells apart two alarms of the same
    // PV one after the other.
    using Tagged = std::pair<std::string, std::uint64_t>;

    // A PV waiting for delivery: its entry, since when it waits, its tag.
    struct Waiting
    {
        AlarmStatusEntry entry;
        long since;
        std::uint64_t tag;
    };

    // A notice as it is kept across a restart: how long it had waited, in
    // seconds, instead of when it began to.
    struct KeptNotice
    {
        std::string topic;
        NoticeOrder order = NoticeOrder::Urgent;
        long age = 0;
        EMailSender::Notice notice;
    };

    virtual ~MailOutlet() = default;

    // PVs for the next mail, made up in name order with each name once.
    virtual void addInNameOrder(std::vector<Waiting> items) = 0;
    // A notice for the next attempt; one on the same matter (a non-empty
    // topic) that has not gone out yet is replaced.
    virtual void addNotice(const std::string& topic, EMailSender::Notice notice, long now,
                           NoticeOrder order = NoticeOrder::Urgent) = 0;
    // PVs for the next reminder, in name order with each name once.
    virtual void addReminder(std::vector<Waiting> items) = 0;
    // Takes out of the reminders and the PVs held over every PV that no
    // longer stands in the same alarm (asked in name order).
    virtual void withdrawReminders(const std::function<bool(const std::string& name, std::uint64_t tag)>& stands) = 0;
    // PVs of reminders waiting, one under way included.
    virtual std::size_t remindersWaiting() const = 0;
    // PVs that a mail told of only by their number, for the next alarm mail.
    virtual std::size_t heldOver() const = 0;
    // One step, on every watcher pass.
    virtual void pass(long now) = 0;
    // The PVs of mails that servers have accepted since the last call (and of
    // reminders given up), in name order with each name once.
    virtual std::vector<Waiting> takeDelivered() = 0;
    // PVs waiting for delivery, those of an attempt under way included.
    virtual std::size_t waiting() const = 0;
    virtual std::vector<Tagged> waitingTags() const = 0;
    virtual std::vector<std::uint64_t> tagsWaiting() const = 0;
    // Every notice that no server has accepted yet, oldest first.
    virtual std::vector<KeptNotice> keptNotices(long now) const = 0;
    // Notices kept by an earlier run, to be sent before those added since.
    virtual void restoreNotices(std::vector<KeptNotice> kept, long now) = 0;
    // Changes whenever the notices waiting change.
    virtual std::uint64_t noticeChanges() const = 0;
    // What it has to do, for the status of the running daemon.
    virtual StatusBoard::Channel state() const
    {
        StatusBoard::Channel channel;
        channel.inUse = true;
        channel.alarmsWaiting = waiting();
        channel.remindersWaiting = remindersWaiting();
        return channel;
    }
};

} // namespace Pharolux

#endif
