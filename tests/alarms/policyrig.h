#ifndef PHAROLUX_TESTS_POLICYRIG_H
#define PHAROLUX_TESTS_POLICYRIG_H

#include "alarmlink.h"
#include "alarmscheduler.h"
#include "alarmsettings.h"
#include "alarmwatcher.h"
#include "blindnessannouncer.h"
#include "fakedesktopoutlet.h"
#include "fakemailoutlet.h"
#include "statekeeper.h"
#include "statusmap.h"

#include <string>

namespace PharoluxTest {

// The alarm tracking's policy as the watcher drives it, with fake channels
// and a fake link on a fake clock: each pass is one second, and what a
// channel starts has ended by the next pass.
class PolicyRig : public Pharolux::AlarmLink
{
public:
    // beedoAlarm: the scheduler drives the alarm clip installed (desktop mode).
    explicit PolicyRig(const Pharolux::AlarmSettings& settings, bool desktopMode = false, bool beedoAlarm = false);

    // An alarm state arrives now.
    void report(const std::string& pv, const std::string& severity);
    // The same, stamped by a wall clock that says otherwise.
    void report(const std::string& pv, const std::string& severity, long wallTime);
    // Passes up to and including the given time.
    void passUntil(long time);
    long wallNow() const { return clock + wallOffset; }

    // The link, as the watcher sees it (wall clock).
    long getLinkDownSince() const override { return linkDownSince; }
    long getLastMessageTime() const override { return lastMessageTime; }
    bool isLinkLost() const override { return false; }
    bool isDurable() const override { return false; }
    bool acknowledgesWhenSaved() const override { return false; }
    std::uint64_t getDeliveredPosition() const override { return 0; }
    void acknowledgeThrough(std::uint64_t) const override {}

    static constexpr long wallOffset = 1700000000;
    long clock = 1000;
    long linkDownSince = 0;
    long lastMessageTime = 0;
    Pharolux::AlarmSettings settings;
    Pharolux::StatusMap map;
    FakeMailOutlet mail;
    FakeDesktopOutlet desktop;
    Pharolux::AlarmScheduler scheduler;
    Pharolux::BlindnessAnnouncer blindness;
    Pharolux::StateKeeper keeper;
    Pharolux::AlarmWatcher watcher;
};

} // namespace PharoluxTest

#endif
