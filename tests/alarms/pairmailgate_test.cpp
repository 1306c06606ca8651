// Only the leader of a pair mails, and what another instance told leaves the
// lists here: the gate in front of a mail channel whose attempts are the
// test's own.
#include "mailchannel.h"
#include "pairmailgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <mutex>

using Pharolux::AlarmStatusEntry;
using Pharolux::EMailSender;
using Pharolux::MailChannel;
using Pharolux::PairMailGate;
using Pharolux::ToldRecord;
using namespace std::chrono_literals;

namespace {

// A real mail channel behind the gate, with callbacks that record what would be sent and report it
// delivered. The members they write to are declared before the channel, so they exist before it
// and outlive it; the gate is built on the channel and so comes after it.
struct Rig
{
    std::mutex mutex;
    std::vector<std::vector<std::string>> mails;
    std::vector<std::string> notices;
    std::vector<std::string> accepted;
    MailChannel channel{[this](std::vector<AlarmStatusEntry> entries) {
                            std::vector<std::string> names;
                            for (const auto& entry : entries)
                                names.push_back(entry.getPVName());
                            // The mutex guards the recorded mails and notices, as attempts may run
                            // on a thread other than the test's.
                            std::lock_guard<std::mutex> lock(mutex);
                            mails.push_back(names);
                            return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}};
                        },
                        [this](const EMailSender::Notice& notice) {
                            std::lock_guard<std::mutex> lock(mutex);
                            notices.push_back(notice.subject);
                            return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}};
                        },
                        [](std::vector<AlarmStatusEntry>) {
                            return EMailSender::Delivery{EMailSender::Outcome::Delivered, {}, {}};
                        }};
    // The gate's own instance is host-a, and blindness is the notice topic it lets out while its
    // own link is down.
    PairMailGate gate{channel, "host-a", {"blindness"}};

    Rig()
    {
        // PVs and notices go into one list, notices with a prefix, so that a test can check the
        // order in which they were accepted.
        channel.setOnAccepted([this](const MailChannel::Accepted& mail) {
            for (const auto& item : mail.pvs)
                accepted.push_back(item.entry.getPVName());
            if (mail.kind == MailChannel::Accepted::Kind::Notice)
                accepted.push_back("notice:" + mail.topic);
        });
    }

    // One watcher pass as the daemon makes it, the attempt it starts awaited.
    void pass(long now, bool leading, bool linkDown = false)
    {
        // The gate has to step first, since its decision governs what the channel may start in the
        // pass that follows. The wait is bounded, so a stuck attempt fails the test after 10
        // seconds instead of hanging it.
        gate.step(now, leading, linkDown);
        channel.pass(now);
        EXPECT_TRUE(channel.waitIdle(std::chrono::steady_clock::now() + 10s));
        channel.pass(now);
    }

    void add(const std::string& name, long since, long now)
    {
        // The trigger time says which alarm this is and is what told records are compared with;
        // now is only the time at which the channel lists it.
        AlarmStatusEntry entry(name, "MAJOR", "HIHI_ALARM");
        entry.setTriggerTime(since);
        channel.add({entry}, now);
    }

    std::size_t mailCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return mails.size();
    }
};

ToldRecord told(std::vector<ToldRecord::Pv> pvs, std::string instance = "host-b")
{
    // The default instance differs from the gate's host-a, so the record counts as told by the
    // partner.
    ToldRecord record;
    record.instance = std::move(instance);
    record.run = "r";
    record.pvs = std::move(pvs);
    return record;
}

std::vector<std::string> names(const std::vector<MailChannel::Waiting>& items)
{
    std::vector<std::string> result;
    for (const auto& item : items)
        result.push_back(item.entry.getPVName());
    return result;
}

} // namespace

TEST(PairMailGate, AStandbyKeepsItsMailUntilItLeadsAndThenTellsWhatTheServerTook)
{
    Rig rig;
    rig.add("det:hv", 1000, 10);
    rig.channel.addNotice("quiet", {"The topic is quiet", "text"}, 10);
    // Without the lead the gate holds both back, the PV and the notice, and neither is dropped.
    rig.pass(10, false);
    rig.pass(11, false);
    EXPECT_EQ(rig.mailCount(), 0u);
    EXPECT_EQ(rig.channel.waiting(), 1u);
    EXPECT_TRUE(rig.notices.empty());

    // The notice and the PV mail are separate attempts, so the test makes two passes; the accepted
    // list shows the notice first.
    rig.pass(12, true);
    rig.pass(13, true);
    EXPECT_EQ(rig.mails, std::vector<std::vector<std::string>>{{"det:hv"}});
    EXPECT_EQ(rig.notices, std::vector<std::string>{"The topic is quiet"});
    EXPECT_EQ(rig.accepted, (std::vector<std::string>{"notice:quiet", "det:hv"}));
}

TEST(PairMailGate, WhatAnotherInstanceToldLeavesTheListsAndCountsAsDelivered)
{
    Rig rig;
    rig.add("det:hv", 1000, 10);
    rig.add("det:lv", 1000, 10);
    // The record says 999 and the alarm here 1000: a difference of one second still means the same
    // alarm. The PV that the record does not name stays waiting.
    rig.gate.apply(told({{"det:hv", 999}}), 11);
    EXPECT_EQ(rig.channel.waiting(), 1u);
    // Nothing was mailed from here, yet the PV is handed out as delivered, just as if this
    // instance had told it.
    EXPECT_EQ(names(rig.channel.takeDelivered()), std::vector<std::string>{"det:hv"});
    rig.pass(12, true);
    EXPECT_EQ(rig.mails, std::vector<std::vector<std::string>>{{"det:lv"}});
}

TEST(PairMailGate, ARecordThatComesBeforeThePVsAreListedHereIsAppliedWhenTheyAre)
{
    Rig rig;
    rig.gate.apply(told({{"det:hv", 1000}}), 10);
    EXPECT_EQ(rig.gate.remembered(), 1u);
    rig.add("det:hv", 1001, 12);
    // The gate's step applies the remembered record even without the lead, and uses it up: the PV
    // leaves the waiting list and remembered() falls back to 0.
    rig.pass(12, false);
    EXPECT_EQ(rig.channel.waiting(), 0u);
    EXPECT_EQ(names(rig.channel.takeDelivered()), std::vector<std::string>{"det:hv"});
    EXPECT_EQ(rig.gate.remembered(), 0u);
    rig.pass(13, true);
    EXPECT_EQ(rig.mailCount(), 0u);
}

TEST(PairMailGate, ALaterAlarmOfTheSamePVIsNotTakenForTheOneTold)
{
    Rig rig;
    rig.gate.apply(told({{"det:hv", 1000}}), 10);
    // Triggered 200 seconds after the alarm in the record, too far apart to be the same one, so it
    // is mailed.
    rig.add("det:hv", 1200, 12);
    rig.pass(12, true);
    EXPECT_EQ(rig.mails, std::vector<std::vector<std::string>>{{"det:hv"}});
}

TEST(PairMailGate, ItsOwnRecordsAndRecordsGrownOldAreLeftAlone)
{
    Rig rig;
    // A record bearing the gate's own instance name is not even remembered.
    rig.gate.apply(told({{"det:hv", 1000}}, "host-a"), 10);
    EXPECT_EQ(rig.gate.remembered(), 0u);
    // Applied at 10 and met by its PV only at 700. The trigger times agree exactly, so it is the
    // age of 690 seconds alone that keeps the record from counting.
    rig.gate.apply(told({{"det:lv", 1000}}), 10);
    rig.add("det:lv", 1000, 700);
    rig.pass(700, true);
    EXPECT_EQ(rig.mails, std::vector<std::vector<std::string>>{{"det:lv"}});
}

TEST(PairMailGate, ANoticeSentElsewhereIsWithdrawnHereAlsoWhenItComesLater)
{
    Rig rig;
    ToldRecord allClear = told({});
    allClear.kind = ToldRecord::Kind::Notice;
    // The record comes one second before the notice it answers, so the gate has to keep it. The
    // later pass with the lead shows that the notice was withdrawn, not merely held back.
    rig.gate.apply(allClear, 10);
    rig.channel.addNotice(std::string(), {"All clear", "text"}, 11, MailChannel::NoticeOrder::InTurn);
    rig.pass(11, false);
    rig.pass(12, true);
    EXPECT_TRUE(rig.notices.empty());
}

TEST(PairMailGate, WithItsOwnLinkDownItsBlindnessGoesOutButNothingElse)
{
    Rig rig;
    rig.add("det:hv", 1000, 10);
    rig.channel.addNotice("blindness", {"Blind", "text"}, 10);
    rig.channel.addNotice(std::string(), {"All clear", "text"}, 10, MailChannel::NoticeOrder::InTurn);
    // Not leading, link down: only the topic named to the gate goes out, while the PV and the
    // all-clear wait.
    rig.pass(10, false, true);
    rig.pass(11, false, true);
    EXPECT_EQ(rig.notices, std::vector<std::string>{"Blind"});
    EXPECT_EQ(rig.mailCount(), 0u);
    // With the link back but no lead, the ordinary rule holds again and the rest still waits.
    rig.pass(12, false, false);
    EXPECT_EQ(rig.notices, std::vector<std::string>{"Blind"});
}

// A leader stopped between the start of an attempt and the mail itself
// finds, once resumed, its lease run out: the mail is not sent and waits,
// without a pause, for whoever leads.
TEST(PairMailGate, AnAttemptThatFindsTheLeadGoneSendsNothingAndWaitsWithoutAPause)
{
    Rig rig;
    // Atomic because the channel may ask the check from the thread of the attempt.
    std::atomic<bool> lead{false};
    rig.channel.setLeadCheck([&lead] { return lead.load(); });
    rig.add("det:hv", 1000, 10);
    // The gate is told that this instance leads, so the attempt starts; the check then denies it
    // and the sending callback is never reached.
    rig.pass(10, true);
    EXPECT_EQ(rig.mailCount(), 0u);
    EXPECT_EQ(rig.channel.waiting(), 1u);
    // No time for a next attempt has been set, unlike after a failure that calls for a pause, so
    // the pass at 11 can send at once.
    EXPECT_EQ(rig.channel.nextAttemptAt(), LONG_MIN);
    lead.store(true);
    rig.pass(11, true);
    EXPECT_EQ(rig.mails, std::vector<std::vector<std::string>>{{"det:hv"}});
}
