#ifndef PHAROLUX_TESTS_FAKEDESKTOPOUTLET_H
#define PHAROLUX_TESTS_FAKEDESKTOPOUTLET_H

#include "desktopoutlet.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace PharoluxTest {

// A desktop channel whose shows end at once: the outcome of a show is there
// for the next look, as after a watcher that waited for it. It notes what each show was, at the time the clock
// given says: "<time> alarm <names>", "<time> reminder <names>" or "<time>
// notice <summary>".
class FakeDesktopOutlet : public Pharolux::DesktopOutlet
{
public:
    explicit FakeDesktopOutlet(const long& clock) : clock(clock) {}

    // The next shows of alarms fail (no notification server), this many of them.
    int failing = 0;
    std::vector<std::string> shown;

    bool start(std::vector<Pharolux::AlarmStatusEntry> entries) override;
    bool startReminder(std::vector<Pharolux::AlarmStatusEntry> entries) override;
    bool idle() const override { return !started; }
    std::optional<bool> takeOutcome() override;
    void addNotice(const std::string& topic, Pharolux::DesktopNotification::Notice notice) override;
    bool startNotice() override;
    bool noticeTurn() const override { return !notices.empty() && !lastWasNotice; }
    std::vector<KeptNotice> keptNotices() const override;
    void restoreNotices(std::vector<KeptNotice> kept) override;
    std::uint64_t noticeChanges() const override { return noticeChangeCount; }

private:
    bool show(const char* kind, const std::vector<Pharolux::AlarmStatusEntry>& entries);

    const long& clock;
    std::deque<KeptNotice> notices;
    bool started = false;
    bool showingNotice = false;
    bool outcome = false;
    bool lastWasNotice = false;
    std::uint64_t noticeChangeCount = 0;
};

} // namespace PharoluxTest

#endif
