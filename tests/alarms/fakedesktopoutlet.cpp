/*
 * Plays the desktop channel with one show under way at a time: a successful start sets a flag that
 * refuses every further start until takeOutcome clears it. Alarms and reminders refused meanwhile
 * are not kept, whereas notices queue up and leave one per startNotice.
 */
#include "fakedesktopoutlet.h"

#include <algorithm>
#include <utility>

namespace PharoluxTest {

bool FakeDesktopOutlet::show(const char* kind, const std::vector<Pharolux::AlarmStatusEntry>& entries)
{
    if (started)
        return false;
    std::string names;
    for (const Pharolux::AlarmStatusEntry& entry : entries)
        names += (names.empty() ? "" : " ") + entry.getPVName();
    // Only an accepted show uses up a failure: with failing at 2, the next two alarms or reminders
    // end false and the third true.
    outcome = failing == 0;
    if (failing > 0)
        --failing;
    shown.push_back(std::to_string(clock) + " " + kind + " " + names + (outcome ? "" : " (failed)"));
    started = true;
    showingNotice = false;
    return true;
}

bool FakeDesktopOutlet::start(std::vector<Pharolux::AlarmStatusEntry> entries)
{
    return show("alarm", entries);
}

bool FakeDesktopOutlet::startReminder(std::vector<Pharolux::AlarmStatusEntry> entries)
{
    return show("reminder", entries);
}

std::optional<bool> FakeDesktopOutlet::takeOutcome()
{
    if (!started)
        return std::nullopt;
    started = false;
    // Remembered past the end of the show, this holds noticeTurn false after a notice until an
    // alarm or reminder has been taken. A finished notice itself gives no outcome, the same answer
    // as nothing started.
    lastWasNotice = showingNotice;
    if (showingNotice) {
        showingNotice = false;
        return std::nullopt;
    }
    return outcome;
}

void FakeDesktopOutlet::addNotice(const std::string& topic, Pharolux::DesktopNotification::Notice notice)
{
    if (!topic.empty())
        notices.erase(std::remove_if(notices.begin(), notices.end(),
                                     [&topic](const KeptNotice& waiting) { return waiting.topic == topic; }),
                      notices.end());
    notices.push_back({topic, std::move(notice)});
    ++noticeChangeCount;
}

bool FakeDesktopOutlet::startNotice()
{
    // A notice is always shown; its outcome is the channel's own.
    if (started || notices.empty())
        return false;
    shown.push_back(std::to_string(clock) + " notice " + notices.front().notice.summary);
    notices.pop_front();
    ++noticeChangeCount;
    started = true;
    showingNotice = true;
    return true;
}

std::vector<FakeDesktopOutlet::KeptNotice> FakeDesktopOutlet::keptNotices() const
{
    return {notices.begin(), notices.end()};
}

void FakeDesktopOutlet::restoreNotices(std::vector<KeptNotice> kept)
{
    // Restored notices go ahead of those already waiting, in their kept order and without topic
    // matching.
    notices.insert(notices.begin(), kept.begin(), kept.end());
    ++noticeChangeCount;
}

} // namespace PharoluxTest
