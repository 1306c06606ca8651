/*
 * Takes one snapshot of the connector and renders it in two forms. gather() fills the report;
 * after that variant() builds the D-Bus dictionary and text() the lines for people, both from the
 * stored fields, without asking the connector again. The state words of the three channels come
 * from the same static functions in both forms, so the two agree. Small helpers turn lists into
 * GVariants and names from outside into valid UTF-8.
 */
#include "statusreport.h"

#include "noticetext.h"

#include <utility>

namespace Pharolux {

StatusReport StatusReport::gather(AlarmServerConnector& connector, std::string version)
{
    StatusReport report;
    report.versionText = std::move(version);
    report.instance = connector.instanceName();
    report.view = connector.status();
    // The count is asked for apart from the list, which stops at alarmLimit: with 1200 alarms
    // standing, count is 1200 and alarms holds 1000, and text() mentions the other 200.
    report.count = connector.getNumberOfAlarms();
    report.alarms = connector.standingAlarms(alarmLimit);
    report.pair = connector.pairView();
    const TellingHistory& history = connector.tellings();
    report.recent = history.recent();
    // The numeric value of a channel is its index in last. variant() and text() read 0 as e-mail,
    // 1 as desktop and 2 as flash light, so the enumerators must keep these values; a further
    // channel needs a larger array as well as a place in this list.
    for (Telling::Channel channel : {Telling::Channel::EMail, Telling::Channel::Desktop, Telling::Channel::FlashLight})
        report.last[static_cast<int>(channel)] = history.last(channel);
    return report;
}

// The status view decides whether there is a pair, the pair view who leads. If the first says yes
// and the second is absent, the answer is "standing by", not a claim to lead.
std::string StatusReport::pairRole() const
{
    if (!view.inPair)
        return std::string();
    return pair && pair->leading ? "leading" : "standing by";
}

long StatusReport::nextAttemptAt(const StatusBoard::Channel& channel) const
{
    // LONG_MIN means that no attempt is planned, and a time already reached at the pass counts as
    // none waiting too. Returning here also keeps LONG_MIN out of the subtraction below, which
    // could overflow.
    if (channel.nextAttemptAt == LONG_MIN || channel.nextAttemptAt <= view.passAt)
        return 0;
    // Moves the time from the clock of the pass to the wall clock: passAt 500, nextAttemptAt 530
    // and passWallAt 1700000000 give 1700000030.
    return view.passWallAt + (channel.nextAttemptAt - view.passAt);
}

// The order of the tests is the order of importance, and the first that fits gives the words: a
// channel that is busy while more alarms queue says "sending", not "waiting".
std::string StatusReport::mailState(const StatusBoard::View& view)
{
    const StatusBoard::Channel& mail = view.email;
    if (!mail.inUse)
        return "off";
    if (mail.held)
        return "held: another instance of the pair mails";
    if (mail.busy)
        return "sending";
    // The seconds count from the pass that filled the view, not from the moment of the call:
    // passAt 500 and nextAttemptAt 530 give "trying again in 30 s".
    if (mail.nextAttemptAt != LONG_MIN && mail.nextAttemptAt > view.passAt)
        return "trying again in " + std::to_string(mail.nextAttemptAt - view.passAt) + " s";
    if (mail.alarmsWaiting + mail.remindersWaiting + mail.noticesWaiting != 0)
        return "waiting";
    return "idle";
}

// An attempt under way hides an earlier failure, and a failure hides the queue, so "waiting"
// appears only when the channel is neither busy nor failing.
std::string StatusReport::desktopState(const StatusBoard::View& view)
{
    const StatusBoard::Channel& desktop = view.desktop;
    if (!desktop.inUse)
        return "off";
    if (desktop.busy)
        return "showing";
    if (desktop.failing)
        return "failing: shown again while it matters";
    return desktop.noticesWaiting != 0 ? "waiting" : "idle";
}

std::string StatusReport::lightState(const StatusBoard::View& view)
{
    if (!view.flashLightInUse)
        return "off (not in use)";
    // Tested before the relay state, so that a light on for a test is told apart from one that is
    // simply on.
    if (view.flashLightTesting)
        return "on for a test";
    switch (view.relay) {
    case FlashLightReconciler::RelayState::On: return "on";
    case FlashLightReconciler::RelayState::Off: return "off";
    // Leaves the switch for the return below, where the wish decides the words. Without a default
    // label a compiler can warn when a new state has no case.
    case FlashLightReconciler::RelayState::Unknown: break;
    }
    return view.flashLightWanted ? "wanted on; the relay has not taken it" : "unknown: the relay has not answered";
}

namespace {

// Returns a floating value. The type is given up front, so an empty list still ends as a valid
// empty array, and "s" copies each text, so the list may go once this returns.
GVariant* strings(const std::vector<std::string>& list)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& item : list)
        g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

// D-Bus carries only UTF-8; a PV name from the broker might not be.
std::string valid(const std::string& text)
{
    // GLib returns a new buffer that belongs to the caller, so it is copied and then released with
    // g_free().
    gchar* made = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(made);
    g_free(made);
    return result;
}

std::string lastLine(const std::optional<Telling>& telling)
{
    return telling ? NoticeText::timeText(telling->at) + ": " + telling->line() : std::string("nothing yet");
}

} // namespace

// Each key is added in every case, with 0 or an empty text where there is nothing to tell, so a
// reader need not expect a missing key. Whoever takes the floating result must sink it or hand it
// to a GLib call that does.
GVariant* StatusReport::variant() const
{
    GVariantBuilder status;
    g_variant_builder_init(&status, G_VARIANT_TYPE("a{sv}"));
    // The "v" slot takes over a floating value, so what is passed in needs no unref afterwards.
    const auto add = [&status](const char* key, GVariant* value) {
        g_variant_builder_add(&status, "{sv}", key, value);
    };
    add("Version", g_variant_new_string(versionText.c_str()));
    add("Instance", g_variant_new_string(valid(instance).c_str()));
    add("AlarmCount", g_variant_new_uint32(static_cast<guint32>(count)));

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sssxbb)"));
    // The temporaries from valid() live until the end of the statement, and "s" copies them before
    // that. Varargs are not converted to the format, so each value must have the width its letter
    // reads: gint64 for "x", while a bool arrives as the int that "b" expects.
    for (const AlarmServerConnector::StandingAlarm& alarm : alarms)
        g_variant_builder_add(&list, "(sssxbb)", valid(alarm.entry.getPVName()).c_str(),
                              valid(alarm.entry.getSeverity()).c_str(), valid(alarm.entry.getStatus()).c_str(),
                              static_cast<gint64>(alarm.entry.getTriggerTime()), alarm.mailed, alarm.shown);
    add("Alarms", g_variant_builder_end(&list));

    add("LinkUp", g_variant_new_boolean(view.linkUp));
    add("LinkDownSince", g_variant_new_int64(view.linkUp ? 0 : view.linkDownSince));
    add("Blind", g_variant_new_boolean(view.blind));
    add("BlindCause", g_variant_new_string(!view.blind ? "" : view.blindByLink ? "link down" : "silent topic"));
    add("BlindSince", g_variant_new_int64(view.blindSince));
    add("PairRole", g_variant_new_string(pairRole().c_str()));
    // No pair and a pair without a known leader both give an empty text here; PairRole, empty only
    // without a pair, tells them apart.
    add("PairLeader", g_variant_new_string(pair && pair->leader ? valid(*pair->leader).c_str() : ""));
    add("PairPartners", strings(pair ? pair->partners : std::vector<std::string>()));

    GVariantBuilder channels;
    g_variant_builder_init(&channels, G_VARIANT_TYPE("a{sa{sv}}"));
    // state may be null: the flash light has no StatusBoard::Channel, so its three counts and
    // NextAttemptAt are 0. That is also why inUse is a parameter of its own.
    const auto channel = [this, &channels](const char* name, const StatusBoard::Channel* state, bool inUse,
                                           const std::string& words, const std::optional<Telling>& lastOne) {
        GVariantBuilder fields;
        g_variant_builder_init(&fields, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&fields, "{sv}", "InUse", g_variant_new_boolean(inUse));
        g_variant_builder_add(&fields, "{sv}", "AlarmsWaiting",
                              g_variant_new_uint32(state ? static_cast<guint32>(state->alarmsWaiting) : 0));
        g_variant_builder_add(&fields, "{sv}", "RemindersWaiting",
                              g_variant_new_uint32(state ? static_cast<guint32>(state->remindersWaiting) : 0));
        g_variant_builder_add(&fields, "{sv}", "NoticesWaiting",
                              g_variant_new_uint32(state ? static_cast<guint32>(state->noticesWaiting) : 0));
        g_variant_builder_add(&fields, "{sv}", "State", g_variant_new_string(words.c_str()));
        g_variant_builder_add(&fields, "{sv}", "NextAttemptAt",
                              g_variant_new_int64(state ? nextAttemptAt(*state) : 0));
        g_variant_builder_add(&fields, "{sv}", "LastOutcome",
                              g_variant_new_string(lastOne ? valid(lastOne->line()).c_str() : ""));
        g_variant_builder_add(&fields, "{sv}", "LastOutcomeAt", g_variant_new_int64(lastOne ? lastOne->at : 0));
        // For the "a{sv}" part the call takes the builder itself and ends it, so fields must not
        // be ended here.
        g_variant_builder_add(&channels, "{sa{sv}}", name, &fields);
    };
    channel("email", &view.email, view.email.inUse, mailState(view), last[0]);
    channel("desktop", &view.desktop, view.desktop.inUse, desktopState(view), last[1]);
    channel("flashlight", nullptr, view.flashLightInUse, lightState(view), last[2]);
    add("Channels", g_variant_builder_end(&channels));

    GVariantBuilder records;
    g_variant_builder_init(&records, G_VARIANT_TYPE("a(xsssssuasas)"));
    for (const Telling& telling : recent) {
        std::vector<std::string> pvs;
        for (const std::string& pv : telling.pvs)
            pvs.push_back(valid(pv));
        // "@as" takes a finished GVariant, where plain "as" would expect a builder; the tuple
        // takes over the floating lists. The arguments must follow the type given to the builder
        // above: time, five texts, attempt, PVs, recipients.
        g_variant_builder_add(&records, "(xsssssu@as@as)", static_cast<gint64>(telling.at),
                              Telling::channelName(telling.channel), Telling::kindName(telling.kind),
                              Telling::outcomeName(telling.outcome), valid(telling.subject).c_str(),
                              valid(telling.detail).c_str(), static_cast<guint32>(telling.attempt), strings(pvs),
                              strings(telling.recipients));
    }
    add("Recent", g_variant_builder_end(&records));
    return g_variant_builder_end(&status);
}

std::string StatusReport::text() const
{
    std::string text = "Pharolux daemon " + versionText + " on " + instance + "\n";
    text += "Standing alarms: " + std::to_string(count) + "\n";
    for (const AlarmServerConnector::StandingAlarm& alarm : alarms)
        text += "  " + alarm.entry.getPVName() + " " + alarm.entry.getSeverity() + " " + alarm.entry.getStatus()
            + " since " + NoticeText::timeText(alarm.entry.getTriggerTime()) + " (e-mail: "
            + (alarm.mailed ? "told" : "not yet") + ", desktop: " + (alarm.shown ? "told" : "not yet") + ")\n";
    // The comparison keeps the unsigned subtraction from wrapping round when the list is not
    // shorter than the count.
    if (alarms.size() < count)
        text += "  ... and " + std::to_string(count - alarms.size()) + " more\n";
    // A linkDownSince of 0 stands for no known start, so the link is then called down without a
    // time.
    text += "Broker link: "
        + (view.linkUp ? std::string("up")
                       : view.linkDownSince != 0 ? "down since " + NoticeText::timeText(view.linkDownSince)
                                                 : std::string("down"))
        + "\n";
    text += "Blindness: "
        + (view.blind ? std::string(view.blindByLink ? "blind, its link to the broker is down"
                                                     : "blind, nothing arrives on the alarm topic")
                + " (since " + NoticeText::timeText(view.blindSince) + ")"
                      : std::string("sees the alarms"))
        + "\n";
    if (view.inPair) {
        text += "Pair: " + instance + " " + pairRole();
        // pair is tested again at each use, because view.inPair comes from another source and does
        // not prove that pair holds a value.
        if (pair && !pair->leading)
            text += pair->leader ? "; " + *pair->leader + " leads" : std::string("; no instance leads");
        if (pair && !pair->partners.empty()) {
            text += "; partners:";
            // heardAgo runs parallel to partners by index; a partner without an entry is printed
            // with 0 ms instead of reading past the end.
            for (std::size_t i = 0; i < pair->partners.size(); ++i)
                text += " " + pair->partners[i] + " (heard "
                    + std::to_string(i < pair->heardAgo.size() ? pair->heardAgo[i] : 0) + " ms ago)";
        }
        text += "\n";
    } else {
        text += "Pair: off\n";
    }
    const auto waiting = [](const StatusBoard::Channel& channel) {
        return std::to_string(channel.alarmsWaiting) + " PV(s), " + std::to_string(channel.remindersWaiting)
            + " in reminders, " + std::to_string(channel.noticesWaiting) + " notice(s) waiting";
    };
    text += "E-mail: " + mailState(view) + "; " + waiting(view.email) + "\n  last: " + lastLine(last[0]) + "\n";
    text += "Desktop: " + desktopState(view) + "; " + std::to_string(view.desktop.noticesWaiting)
        + " notice(s) waiting\n  last: " + lastLine(last[1]) + "\n";
    text += "Flash light: " + lightState(view) + "\n  last: " + lastLine(last[2]) + "\n";
    text += "Told lately:\n";
    if (recent.empty())
        text += "  nothing yet\n";
    for (const Telling& telling : recent)
        text += "  " + NoticeText::timeText(telling.at) + ": " + telling.line() + "\n";
    return text;
}

} // namespace Pharolux
