/*
 * Builds the mails and desktop notices in which the service reports on itself, as plain values
 * with no state kept between calls. Blindness and pair events take their wording from shared
 * helpers, so that both channels tell the same story. The mail functions add a greeting, a
 * signature and a common subject prefix; the desktop ones add a short title and a flag that is
 * true for bad news. The wording for causes and pair events begins in lower case, and the desktop
 * functions capitalise it where it opens a text. All times pass through timeText.
 */
#include "noticetext.h"

#include <cctype>
#include <utility>

#include <algorithm>

#include <QDateTime>
#include <QString>

namespace Pharolux {

namespace {

// Has to become a std::string before a literal is added to it, because two C strings cannot be
// joined with +.
const char* const greeting = "Hello,\n\n";
// Brings two line breaks of its own: a body that ends without one gets a single blank line before
// the signature, a body that ends with one gets two.
const char* const signature = "\n\nYour Alarm Notification Service\n";

// Why the daemon was blind, once it is over.
std::string whyItWas(NoticeText::Blindness cause, const std::string& topic)
{
    // Past tense and without a time, since both seeing notices name the start and the end
    // themselves.
    return cause == NoticeText::Blindness::LinkDown ? std::string("its link to the message broker was down.")
                                                    : "nothing arrived on the alarm topic \"" + topic + "\".";
}

// Present tense with the start time, for the blind notices. Both results must begin with an ASCII
// lower-case letter: the mail sets them after a colon, and blindDesktop raises the first letter by
// arithmetic.
std::string whyBlind(NoticeText::Blindness cause, long since, const std::string& topic)
{
    if (cause == NoticeText::Blindness::LinkDown)
        return "its link to the message broker has been down since " + NoticeText::timeText(since) + ".";
    return "nothing has arrived on the alarm topic \"" + topic + "\" since " + NoticeText::timeText(since)
        + ". The alarm server publishes every alarm change and regular idle messages there, so the alarm server, or "
          "its link to the message broker, seems to be down.";
}

// What the time of blindness means for the alarms now known.
std::string afterwards(NoticeText::Blindness cause, bool keptByBroker)
{
    // Silence leaves nothing to add, and keptByBroker is not looked at. The callers test for the
    // empty string and then leave out the line breaks of this paragraph too.
    if (cause == NoticeText::Blindness::Silence)
        return std::string();
    if (keptByBroker)
        return "The alarm changes that the message broker kept for it meanwhile have been taken in; alarms that "
               "still stand are notified as usual.";
    return "Alarm changes in that time may have been missed: an alarm raised meanwhile is notified only once it "
           "changes again, and one acknowledged meanwhile may still be counted until then. Please check the alarm "
           "system.";
}

} // namespace

std::string NoticeText::timeText(long secondsSinceEpoch)
{
    // The time is local, so the text depends on the host's time zone: with English month names, 0
    // gives "01. Jan 1970 00:00:00" in UTC. Without an AM/PM mark in the format, hh counts 24
    // hours.
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch)
        .toString(QStringLiteral("dd. MMM yyyy hh:mm:ss"))
        .toUtf8()
        .toStdString();
}

// The text promises another e-mail, so whoever sends this one has to follow it with seeingMail
// once the blindness ends.
EMailSender::Notice NoticeText::blindMail(Blindness cause, long since, const std::string& topic)
{
    return {"Detector Control System Alarm: alarm notifier is blind",
            std::string(greeting) + "the alarm notification service is blind: " + whyBlind(cause, since, topic)
                + "\n\nUntil it sees again, it cannot tell you of any alarm. Please watch the alarms in the alarm "
                  "system yourself meanwhile. Another e-mail follows when it sees again.\n"
                + signature,
            {}};
}

EMailSender::Notice NoticeText::seeingMail(Blindness cause, long since, long until, const std::string& topic,
                                           bool keptByBroker)
{
    const std::string what = whyItWas(cause, topic);
    const std::string after = afterwards(cause, keptByBroker);
    // After Silence the text runs from the cause straight to the signature; after LinkDown a blank
    // line and the paragraph from afterwards come between.
    return {"Detector Control System Alarm: alarm notifier sees again",
            std::string(greeting) + "the alarm notification service sees the alarms again since " + timeText(until)
                + ". It was blind from " + timeText(since) + ": " + what + "\n" + (after.empty() ? "" : "\n" + after + "\n")
                + signature,
            {}};
}

DesktopNotification::Notice NoticeText::blindDesktop(Blindness cause, long since, const std::string& topic)
{
    std::string why = whyBlind(cause, since, topic);
    // Works for ASCII lower case only: 'i' is 105, and 105 - 97 + 65 gives 73, 'I'. It holds
    // because whyBlind starts with "its" or "nothing".
    why[0] = static_cast<char>(why[0] - 'a' + 'A');
    return {"Alarm notifier is blind", why + "\nAlarms cannot be notified until it sees again.", true};
}

DesktopNotification::Notice NoticeText::seeingDesktop(Blindness cause, long since, long until,
                                                      const std::string& topic, bool keptByBroker)
{
    const std::string after = afterwards(cause, keptByBroker);
    return {"Alarm notifier sees again",
            "It sees the alarms again since " + timeText(until) + ". It was blind from " + timeText(since) + ": "
                + whyItWas(cause, topic) + (after.empty() ? "" : "\n" + after),
            false};
}

namespace {

// The subject's end and the sentence of a pair's event.
std::pair<std::string, std::string> pairWords(NoticeText::PairEvent event, const std::string& self,
                                              const std::string& other, long since, long until)
{
    using Event = NoticeText::PairEvent;
    // Without a default label a compiler can warn when a new PairEvent has no words here. The
    // empty pair after the switch answers a value outside the enumerators.
    switch (event) {
    case Event::PartnerLost:
        return {"partner " + other + " is lost",
                "the alarm notification service on " + self + " has not heard its partner " + other + " since "
                    + NoticeText::timeText(since) + ". " + self
                    + " goes on alone; until " + other + " is back, nothing stands by to take over."};
    // The two events that end a trouble need both times: since is when it began, until when it was
    // over. PartnerLost and NoLeader read only since, and NoLeader does not use other either.
    case Event::PartnerBack:
        return {"partner " + other + " is back",
                "the alarm notification service on " + self + " hears its partner " + other + " again since "
                    + NoticeText::timeText(until) + " (it was lost from " + NoticeText::timeText(since)
                    + "). The pair is whole again."};
    case Event::NoLeader:
        return {"no instance of the pair leads",
                "the alarm notification service on " + self + " has seen no instance of its pair lead since "
                    + NoticeText::timeText(since) + ", although it reaches the broker. Until one leads, no alarm "
                    + "e-mail goes out. Please watch the alarms in the alarm system yourself meanwhile."};
    case Event::LeaderAgain:
        return {"the pair leads again",
                "the alarm notification service on " + self + " sees " + other + " lead the pair again since "
                    + NoticeText::timeText(until) + " (no instance led from " + NoticeText::timeText(since)
                    + "). Alarm e-mail goes out again."};
    }
    return {};
}

} // namespace

EMailSender::Notice NoticeText::pairMail(PairEvent event, const std::string& self, const std::string& other,
                                         long since, long until)
{
    const auto [what, sentence] = pairWords(event, self, other, since, until);
    // The lower-case words run on from the prefix: for a lost partner "b" the subject ends in
    // "alarm notifier partner b is lost".
    return {"Detector Control System Alarm: alarm notifier " + what, std::string(greeting) + sentence + "\n" + signature,
            {}};
}

DesktopNotification::Notice NoticeText::pairDesktop(PairEvent event, const std::string& self, const std::string& other,
                                                    long since, long until)
{
    // Not const, unlike in pairMail: title and sentence stand on their own here and are
    // capitalised in place, as in "Alarm notifier: Partner b is lost".
    auto [what, sentence] = pairWords(event, self, other, since, until);
    // toupper is undefined for negative values other than EOF, which a plain char beyond ASCII can
    // be, hence the cast.
    what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    // A further PairEvent that reports a trouble has to be added here as well, or its notice goes
    // out as good news.
    const bool bad = event == PairEvent::PartnerLost || event == PairEvent::NoLeader;
    return {"Alarm notifier: " + what, sentence, bad};
}

EMailSender::Notice NoticeText::allClearMail(long episodeStart, long episodeEnd, const std::vector<std::string>& mailed)
{
    std::string text = std::string(greeting) + "all clear: every alarm has been acknowledged or cleared.\n\nThe alarm "
                                               "episode began at "
        + timeText(episodeStart) + " and ended at " + timeText(episodeEnd)
        + ". The PV(s) notified by e-mail in it:\n\n";
    // After a storm, a list of them all would make a mail too large to be delivered.
    const std::size_t named = std::min(mailed.size(), allClearListLimit);
    // Takes the PVs from the front, in the order given. Of 2500, the first 2000 are named and the
    // line after them says 500 more; with 2000 or fewer that line is left out.
    for (std::size_t i = 0; i < named; ++i)
        text += mailed[i] + "\n";
    if (named < mailed.size())
        text += "... and " + std::to_string(mailed.size() - named) + " more PV(s).\n";
    return {"Detector Control System Alarm: all clear", text + signature, {}};
}

// The time shown is that of the request, so a reader can compare it with the arrival of the mail.
EMailSender::Notice NoticeText::testMail(const std::string& host, long askedAt)
{
    return {"Detector Control System Alarm: test, no alarm (" + host + ")",
            "This is a test of the alarm notification service on " + host + ", asked for at " + timeText(askedAt)
                + "; no alarm is behind it.\n\nIf you read this, alarm e-mail reaches you. Nothing needs to be done."
                + signature,
            {}};
}

DesktopNotification::Notice NoticeText::testDesktop(const std::string& host, long askedAt)
{
    return {"Detector Alarm test",
            "This is a test of the alarm notification service on " + host + ", asked for at " + timeText(askedAt)
                + "; no alarm is behind it.",
            false};
}

} // namespace Pharolux
