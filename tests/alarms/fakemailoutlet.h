#ifndef PHAROLUX_TESTS_FAKEMAILOUTLET_H
#define PHAROLUX_TESTS_FAKEMAILOUTLET_H

#include "mailoutlet.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace PharoluxTest {

// An e-mail channel that sends at once, in the pass that finds mail waiting,
// to a server that takes everything, unless the test has it refuse for now.
// It notes what each mail was: "<time> alarm <names>", "<time> reminder
// <names>" or "<time> notice <subject>".
class FakeMailOutlet : public Pharolux::MailOutlet
{
public:
    // While false, every mail waits (a server away or greylisting).
    bool accepting = true;
    std::vector<std::string> sent;
    // Each list handed in, in the order of the calls: "<since> alarm <names>"
    // or "<since> reminder <names>", since being when it began to wait (what
    // the real channel orders its mails by).
    std::vector<std::string> handed;

    void addInNameOrder(std::vector<Waiting> items) override;
    void addNotice(const std::string& topic, Pharolux::EMailSender::Notice notice, long now,
                   NoticeOrder order = NoticeOrder::Urgent) override;
    void addReminder(std::vector<Waiting> items) override;
    void withdrawReminders(const std::function<bool(const std::string& name, std::uint64_t tag)>& stands) override;
    std::size_t remindersWaiting() const override { return reminders.size(); }
    std::size_t heldOver() const override { return 0; }
    void pass(long now) override;
    std::vector<Waiting> takeDelivered() override;
    std::size_t waiting() const override { return queued.size(); }
    std::vector<Tagged> waitingTags() const override;
    std::vector<std::uint64_t> tagsWaiting() const override;
    std::vector<KeptNotice> keptNotices(long now) const override;
    void restoreNotices(std::vector<KeptNotice> kept, long now) override;
    std::uint64_t noticeChanges() const override { return noticeChangeCount; }

    // The text of the notice mailed last with this subject; empty if none.
    std::string textOf(const std::string& subject) const;

private:
    struct Notice
    {
        std::string topic;
        NoticeOrder order;
        long since;
        Pharolux::EMailSender::Notice notice;
    };
    static std::string names(const std::map<std::string, Waiting>& list);
    void noteHanded(const char* kind, const std::vector<Waiting>& items);

    std::map<std::string, Waiting> queued;
    std::map<std::string, Waiting> reminders;
    std::map<std::string, Waiting> delivered;
    std::vector<Notice> notices;
    std::map<std::string, std::string> texts;
    std::uint64_t noticeChangeCount = 0;
};

} // namespace PharoluxTest

#endif
