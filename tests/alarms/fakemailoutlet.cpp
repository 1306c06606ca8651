/*
 * Holds alarms and reminders by PV name and notices in a list until an accepting pass turns them
 * all into lines of sent. Alarms and reminders then move to delivered, where they gather until
 * takeDelivered empties it; of a notice only the text stays, under its subject. The change count
 * moves with the notice list alone, not with alarms or reminders.
 */
#include "fakemailoutlet.h"

#include <algorithm>
#include <utility>

namespace PharoluxTest {

void FakeMailOutlet::noteHanded(const char* kind, const std::vector<Waiting>& items)
{
    // An empty list leaves no line, and front() below needs at least one item. The first item's
    // since stands for the whole list.
    if (items.empty())
        return;
    std::string line = std::to_string(items.front().since) + " " + kind;
    for (const Waiting& item : items)
        line += " " + item.entry.getPVName();
    handed.push_back(line);
}

void FakeMailOutlet::addInNameOrder(std::vector<Waiting> items)
{
    noteHanded("alarm", items);
    for (Waiting& item : items) {
        // The key is taken before the item is moved from. A later entry for the same PV replaces
        // the waiting one, along with its since and tag.
        const std::string name = item.entry.getPVName();
        queued.insert_or_assign(name, std::move(item));
    }
}

void FakeMailOutlet::addNotice(const std::string& topic, Pharolux::EMailSender::Notice notice, long now,
                               NoticeOrder order)
{
    if (!topic.empty())
        notices.erase(std::remove_if(notices.begin(), notices.end(),
                                     [&topic](const Notice& waiting) { return waiting.topic == topic; }),
                      notices.end());
    notices.push_back({topic, order, now, std::move(notice)});
    ++noticeChangeCount;
}

void FakeMailOutlet::addReminder(std::vector<Waiting> items)
{
    noteHanded("reminder", items);
    for (Waiting& item : items) {
        const std::string name = item.entry.getPVName();
        reminders.insert_or_assign(name, std::move(item));
    }
}

void FakeMailOutlet::withdrawReminders(const std::function<bool(const std::string&, std::uint64_t)>& stands)
{
    // An entry stays while the predicate accepts its name and tag. erase returns the next
    // iterator, which keeps the loop valid after a removal.
    for (auto it = reminders.begin(); it != reminders.end();)
        it = stands(it->first, it->second.tag) ? std::next(it) : reminders.erase(it);
}

std::string FakeMailOutlet::names(const std::map<std::string, Waiting>& list)
{
    std::string text;
    for (const auto& item : list)
        text += (text.empty() ? "" : " ") + item.first;
    return text;
}

void FakeMailOutlet::pass(long now)
{
    // Refusing leaves every queue and the change count as they were, so the first accepting pass
    // sends all that gathered.
    if (!accepting)
        return;
    // Urgent notices first, then the rest in the order they fell due.
    std::stable_sort(notices.begin(), notices.end(), [](const Notice& left, const Notice& right) {
        return left.order == NoticeOrder::Urgent && right.order != NoticeOrder::Urgent;
    });
    // Notices that are not urgent wait here until alarms and reminders are out. With one of each,
    // a pass at 1005 notes the urgent notice, "1005 alarm A", "1005 reminder B", then the other
    // notice.
    std::vector<Notice> inTurn;
    for (Notice& notice : notices) {
        if (notice.order != NoticeOrder::Urgent) {
            inTurn.push_back(std::move(notice));
            continue;
        }
        sent.push_back(std::to_string(now) + " notice " + notice.notice.subject);
        texts[notice.notice.subject] = notice.notice.text;
    }
    if (!notices.empty())
        ++noticeChangeCount;
    notices.clear();
    if (!queued.empty()) {
        sent.push_back(std::to_string(now) + " alarm " + names(queued));
        for (auto& item : queued)
            delivered.insert_or_assign(item.first, std::move(item.second));
        queued.clear();
    }
    if (!reminders.empty()) {
        sent.push_back(std::to_string(now) + " reminder " + names(reminders));
        // A PV both queued and due a reminder is delivered once, with the reminder's entry,
        // because this loop runs second.
        for (auto& item : reminders)
            delivered.insert_or_assign(item.first, std::move(item.second));
        reminders.clear();
    }
    for (Notice& notice : inTurn) {
        sent.push_back(std::to_string(now) + " notice " + notice.notice.subject);
        texts[notice.notice.subject] = notice.notice.text;
    }
}

std::vector<FakeMailOutlet::Waiting> FakeMailOutlet::takeDelivered()
{
    std::vector<Waiting> list;
    for (auto& item : delivered)
        list.push_back(std::move(item.second));
    delivered.clear();
    return list;
}

std::vector<FakeMailOutlet::Tagged> FakeMailOutlet::waitingTags() const
{
    // Covers queued alarms only, in name order; waiting reminders are left out.
    std::vector<Tagged> tags;
    for (const auto& item : queued)
        tags.emplace_back(item.first, item.second.tag);
    return tags;
}

std::vector<std::uint64_t> FakeMailOutlet::tagsWaiting() const
{
    std::vector<std::uint64_t> tags;
    for (const auto& item : queued)
        tags.push_back(item.second.tag);
    return tags;
}

std::vector<FakeMailOutlet::KeptNotice> FakeMailOutlet::keptNotices(long now) const
{
    std::vector<KeptNotice> kept;
    // Keeps an age instead of a time, so the wait carries over to another clock: since 1000 kept
    // at 1010 is age 10, and restored at 50 it becomes since 40.
    for (const Notice& notice : notices)
        kept.push_back({notice.topic, notice.order, now - notice.since, notice.notice});
    return kept;
}

void FakeMailOutlet::restoreNotices(std::vector<KeptNotice> kept, long now)
{
    std::vector<Notice> restored;
    for (KeptNotice& notice : kept)
        restored.push_back({notice.topic, notice.order, now - notice.age, std::move(notice.notice)});
    // Restored notices come first, and the stable sort in pass keeps them ahead of later ones of
    // equal urgency.
    notices.insert(notices.begin(), restored.begin(), restored.end());
    ++noticeChangeCount;
}

std::string FakeMailOutlet::textOf(const std::string& subject) const
{
    const auto it = texts.find(subject);
    return it == texts.end() ? std::string() : it->second;
}

} // namespace PharoluxTest
