// What the console shows for each of its states, in-process: the tray item's
// look, the words of the window and the tool tip, what it leaves to the
// daemon, and the rows of the list.
#include "alarmlistmodel.h"
#include "consolestate.h"
#include "noticetext.h"
#include "sessionwords.h"
#include "statewords.h"
#include "traylook.h"

#include <gtest/gtest.h>

#include <string>

using Pharolux::AlarmListModel;
using Pharolux::ConsoleState;
using Pharolux::DaemonWatch;
using Pharolux::SessionWords;
using Pharolux::StateWords;
using Pharolux::TrayLook;

namespace {

// A fixed moment from which the other times are counted, so that no result depends on the clock.
const long now = 1800000000;

// The healthy baseline: subscribed, link up, not blind, clip in use. Tests copy it and change only
// what they are about. The alarm count and whether an alarm is due are set separately, because an
// alarm can stand before its delay has run out.
ConsoleState running(std::size_t alarms, bool due = false)
{
    ConsoleState state;
    state.phase = ConsoleState::Phase::Running;
    state.phaseSince = now - 100;
    state.brokerURI = "failover:(tcp://broker:61616)";
    state.topic = "ALARM";
    state.clipInUse = true;
    state.view.linkUp = true;
    state.view.alarms = alarms;
    state.view.alarmDue = due;
    return state;
}

// Formats the expected time with the program's own function, so the checks are about which moment
// is named and hold in any time zone.
std::string at(long time)
{
    return Pharolux::NoticeText::timeText(time);
}

} // namespace

// A table of states with the look each must give. The order of precedence it fixes is: an alarm
// that is due comes first, then a link that is down, blind or not yet made, and only then the
// quiet icon.
TEST(ConsoleLook, TheItemTurnsRedOnlyOnceAnAlarmHasStoodForTheDesktopDelay)
{
    struct Case
    {
        const char* what;
        ConsoleState state;
        TrayLook::Icon icon;
        bool attention;
        std::string title;
    };
    ConsoleState linkDown = running(0);
    linkDown.view.linkUp = false;
    linkDown.view.linkDownSince = now - 30;
    ConsoleState blind = running(0);
    blind.view.blind = true;
    ConsoleState dueWhileDown = running(2, true);
    // Both conditions at once: the alarm icon must win over the offline one.
    dueWhileDown.view.linkUp = false;
    ConsoleState silenced = running(1, true);
    silenced.view.clipSilenced = true;
    // Left in the default phase, before any subscription. The alarm count would be meaningless
    // here, so the title says that the alarms are unknown instead of "No alarm stands."
    ConsoleState connecting;
    connecting.phaseSince = now;
    const Case cases[] = {
        {"nothing stands", running(0), TrayLook::Icon::Quiet, false, "No alarm stands."},
        {"one stands, not for the delay yet", running(1), TrayLook::Icon::Quiet, false, "1 alarm stands."},
        {"the delay has run out", running(3, true), TrayLook::Icon::Alarm, true, "3 alarms stand."},
        {"silenced: still an alarm", silenced, TrayLook::Icon::Alarm, true, "1 alarm stands."},
        {"the link is down", linkDown, TrayLook::Icon::Offline, false, "No alarm stands."},
        {"blind", blind, TrayLook::Icon::Offline, false, "No alarm stands."},
        {"an alarm due outweighs the link", dueWhileDown, TrayLook::Icon::Alarm, true, "2 alarms stand."},
        {"connecting", connecting, TrayLook::Icon::Offline, false, "Alarms unknown: not subscribed to the alarm topic."},
    };
    for (const Case& c : cases) {
        // Whether an alarm is due is taken from the state and not worked out from the 30 s passed
        // here: running(1) stays quiet, running(3, true) turns red.
        const TrayLook look = TrayLook::of(c.state, now, 30);
        // EXPECT and not ASSERT, so that one wrong case does not hide the others; each failure
        // names its case.
        EXPECT_EQ(look.icon, c.icon) << c.what;
        EXPECT_EQ(look.needsAttention, c.attention) << c.what;
        EXPECT_EQ(look.toolTipTitle, c.title) << c.what;
    }
}

TEST(ConsoleLook, TheToolTipSaysWhatTheClipDoesAndHowTheLinkIs)
{
    // With no alarm standing the sentence about the clip is left out and only the link is
    // described. With one standing, as in the next check, the clip's sentence comes first on a
    // line of its own.
    EXPECT_EQ(TrayLook::of(running(0), now, 30).toolTipText,
              "Subscribed to the alarm topic ALARM at the broker failover:(tcp://broker:61616).");
    EXPECT_EQ(TrayLook::of(running(1), now, 30).toolTipText,
              "The alarm clip starts once an alarm has stood for 30 s.\n"
              "Subscribed to the alarm topic ALARM at the broker failover:(tcp://broker:61616).");
    // The alarm is still due while the clip is silenced, so the silence must be what decides the
    // words.
    ConsoleState silenced = running(1, true);
    silenced.view.clipSilenced = true;
    EXPECT_EQ(StateWords::clip(silenced, 30), "The alarm clip is silenced until no alarm is left.");
    EXPECT_EQ(StateWords::clip(running(1, true), 30), "The alarm clip sounds until no alarm is left.");
    // Without a clip there is nothing to say even for an alarm that is due, and the text is empty.
    ConsoleState withoutClip = running(1, true);
    withoutClip.clipInUse = false;
    EXPECT_EQ(StateWords::clip(withoutClip, 30), "");
}

// One state is carried through the phases, so fields set earlier still count: phaseSince stays at
// 60 s ago for the failed and the lost link.
TEST(ConsoleLook, ConnectingWaitingFailedLostDownAndBlindAreSaidPlainly)
{
    ConsoleState state;
    state.brokerURI = "failover:(tcp://broker:61616)";
    // How long the phase has lasted decides the words: after 2 s it is still "Connecting", after
    // 60 s it is "Waiting for the broker".
    state.phaseSince = now - 2;
    EXPECT_EQ(StateWords::link(state, now),
              "Connecting to the broker failover:(tcp://broker:61616) since " + at(now - 2) + ".");
    state.phaseSince = now - 60;
    EXPECT_EQ(StateWords::link(state, now),
              "Waiting for the broker failover:(tcp://broker:61616) to answer, since " + at(now - 60) + ".");

    state.phase = ConsoleState::Phase::Failed;
    state.reason = "The login was refused.";
    state.retryAt = now - 30;
    EXPECT_EQ(StateWords::link(state, now), "Could not subscribe at " + at(now - 60)
                                                + ": The login was refused. Trying again at " + at(now - 30) + ".");
    // The reason of the failed login is still in the state, but the words for a lost link do not
    // repeat it.
    state.phase = ConsoleState::Phase::Lost;
    EXPECT_EQ(StateWords::link(state, now), "The link to the broker failover:(tcp://broker:61616) was lost for good at "
                                                + at(now - 60) + "; connecting again at " + at(now - 30) + ".");

    ConsoleState down = running(0);
    down.view.linkUp = false;
    // Two different moments, 45 s and 5 s ago, so that a mix-up of link loss and blindness would
    // show in the text.
    down.view.linkDownSince = now - 45;
    down.view.blind = true;
    down.view.blindByLink = true;
    down.view.blindSince = now - 5;
    EXPECT_EQ(StateWords::link(down, now), "The link to the broker failover:(tcp://broker:61616) is down since "
                                               + at(now - 45) + "; reconnecting. Blind since " + at(now - 5)
                                               + ": the link has been down too long.");
    // Blind with the link up and blindByLink unset: the cause named must be the silent topic, not
    // the link.
    ConsoleState silent = running(0);
    silent.view.blind = true;
    silent.view.blindSince = now - 5;
    EXPECT_NE(StateWords::link(silent, now).find("nothing has arrived on the alarm topic"), std::string::npos);
}

TEST(ConsoleSession, TheDaemonOfTheSessionAndItsPairRoleInWords)
{
    // A default status means that no daemon was found.
    DaemonWatch::Status none;
    EXPECT_EQ(SessionWords::daemon(none).toStdString(), "No pharolux-daemon runs on this session bus.");
    DaemonWatch::Status daemon;
    daemon.running = true;
    daemon.version = QStringLiteral("0.1.0");
    daemon.instance = QStringLiteral("lab-pc");
    daemon.linkUp = true;
    // One alarm, to check the singular "1 alarm stands". The pair role is still empty, so the
    // sentence ends without a word on the pair.
    daemon.alarmCount = 1;
    EXPECT_EQ(SessionWords::daemon(daemon).toStdString(),
              "pharolux-daemon 0.1.0 on this session (lab-pc): its link is up, 1 alarm stands.");
    daemon.pairRole = QStringLiteral("leading");
    daemon.partners = QStringList{QStringLiteral("lab-pc2")};
    daemon.alarmCount = 2;
    EXPECT_EQ(SessionWords::daemon(daemon).toStdString(),
              "pharolux-daemon 0.1.0 on this session (lab-pc): its link is up, 2 alarms stand, it leads the pair "
              "(partner lab-pc2).");
    // The partner list is still filled from the step before, yet a daemon standing by names the
    // leader and not its partners.
    daemon.pairRole = QStringLiteral("standing by");
    daemon.pairLeader = QStringLiteral("lab-pc2");
    daemon.linkUp = false;
    EXPECT_EQ(SessionWords::daemon(daemon).toStdString(),
              "pharolux-daemon 0.1.0 on this session (lab-pc): its link is down, 2 alarms stand, it stands by in the "
              "pair; lab-pc2 leads.");
}

// The last argument of duties() tells whether someone else shows the desktop notifications. The
// settings are changed step by step, and each step keeps what the former ones set.
TEST(ConsoleSession, MailAndTheRelayAreLeftToTheDaemonAndTheDesktopToTheOneWhoShowsIt)
{
    Pharolux::AlarmSettings settings;
    // Only the desktop delay is set, so e-mail and the flash light, left at their defaults, are
    // not mentioned.
    settings.desktopDelay = 30;
    DaemonWatch::Status none;
    EXPECT_EQ(SessionWords::duties(settings, none, false).toStdString(),
              "This console shows a desktop notification once an alarm has stood for 30 s.");
    settings.emailDelay = 300;
    settings.laboratoryDelay = 120;
    EXPECT_EQ(SessionWords::duties(settings, none, false).toStdString(),
              "The settings ask for e-mail after 300 s and the flash light after 120 s: that is the daemon's work; "
              "this console neither mails nor switches the relay. No daemon runs in this session: one must run where "
              "they are to go out.\n"
              "This console shows a desktop notification once an alarm has stood for 30 s.");
    DaemonWatch::Status daemon;
    // With a daemon running, the hint that one must run somewhere is dropped.
    daemon.running = true;
    daemon.desktopInUse = true;
    // A delay of 0 turns a channel off, so the flash light disappears from the sentence while
    // e-mail stays.
    settings.laboratoryDelay = 0;
    EXPECT_EQ(SessionWords::duties(settings, daemon, true).toStdString(),
              "The settings ask for e-mail after 300 s: that is the daemon's work; this console neither mails nor "
              "switches the relay.\n"
              "The daemon of this session shows the desktop notifications; this console shows none of its own, so "
              "that each alarm is shown once.");
    // Off in the settings is said as such, even though the daemon's status still has desktopInUse
    // set.
    settings.desktopDelay = 0;
    EXPECT_NE(SessionWords::duties(settings, daemon, false).toStdString().find("Desktop notifications are off"),
              std::string::npos);
}

// Fills the model directly, without a console or a view, so the rows keep the order in which they
// are given here: det:hv is row 0 and det:lv row 1.
TEST(ConsoleList, EachRowNamesThePVItsSeverityStatusSinceWhenAndWhoToldOfIt)
{
    AlarmListModel model;
    Pharolux::AlarmStatusEntry hv("det:hv", "MAJOR", "HIHI_ALARM");
    hv.setTriggerTime(now - 60);
    Pharolux::AlarmStatusEntry lv("det:lv", "MINOR", "LOW_ALARM");
    lv.setTriggerTime(now - 10);
    // The two entries differ in the last flag, which is what makes the first row read "desktop
    // (console)" and the second "not yet".
    model.setAlarms({{hv, false, true}, {lv, false, false}});
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 5);
    // Reads the displayed text unless another role is asked for; the sort role gives the numbers
    // that the view sorts by.
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role);
    };
    EXPECT_EQ(cell(0, AlarmListModel::PV).toString(), QStringLiteral("det:hv"));
    EXPECT_EQ(cell(0, AlarmListModel::Severity).toString(), QStringLiteral("MAJOR"));
    EXPECT_EQ(cell(0, AlarmListModel::Status).toString(), QStringLiteral("HIHI_ALARM"));
    EXPECT_EQ(cell(0, AlarmListModel::Since).toString().toStdString(), at(now - 60));
    EXPECT_EQ(cell(0, AlarmListModel::ToldBy).toString(), QStringLiteral("desktop (console)"));
    EXPECT_EQ(cell(1, AlarmListModel::ToldBy).toString(), QStringLiteral("not yet"));
    // Sorted by how pressing and by time, not by the words.
    EXPECT_GT(cell(0, AlarmListModel::Severity, AlarmListModel::SortRole).toInt(),
              cell(1, AlarmListModel::Severity, AlarmListModel::SortRole).toInt());
    EXPECT_LT(cell(0, AlarmListModel::Since, AlarmListModel::SortRole).toLongLong(),
              cell(1, AlarmListModel::Since, AlarmListModel::SortRole).toLongLong());
    // The rank grows with how pressing a severity is, and UNDEFINED ranks even above INVALID. A
    // severity that is not known gets 0 and is no error.
    EXPECT_LT(AlarmListModel::severityRank(QStringLiteral("INVALID")),
              AlarmListModel::severityRank(QStringLiteral("UNDEFINED")));
    EXPECT_EQ(AlarmListModel::severityRank(QStringLiteral("SOMETHING")), 0);

    // What the daemon of the session told.
    QHash<QString, DaemonWatch::Told> told;
    // The two flags stand for e-mail and desktop, in the order in which the cell names them.
    told.insert(QStringLiteral("det:lv"), DaemonWatch::Told{true, true});
    model.setDaemonTold(told, true);
    EXPECT_EQ(cell(1, AlarmListModel::ToldBy).toString(), QStringLiteral("e-mail (daemon), desktop (daemon)"));
    // The same map is passed again, but with no daemon running its entries no longer count.
    model.setDaemonTold(told, false);
    EXPECT_EQ(cell(1, AlarmListModel::ToldBy).toString(), QStringLiteral("not yet")) << "no daemon runs any more";
    EXPECT_EQ(model.pvAt(1), QStringLiteral("det:lv"));
    // Row 2 is just past the end of two rows: the answer is an empty name, not a failed access.
    EXPECT_EQ(model.pvAt(2), QString());
}
