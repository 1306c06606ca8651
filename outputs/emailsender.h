#ifndef PHAROLUX_EMAILSENDER_H
#define PHAROLUX_EMAILSENDER_H

#include "alarmstatusentry.h"
#include "mailserver.h"

#include <QString>

#include <cstddef>
#include <functional>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pharolux {

// Mails the names of newly alarming PVs to the list of the server settings it
// is given, in one SMTP dialogue per call; mails notices (texts about the
// daemon itself) the same way. Keeps nothing but those settings, so several
// sends may run at once, each in its own thread.
class EMailSender
{
public:
    explicit EMailSender(MailServer server);

    // The subjects of the mails that list PVs.
    static const char* const alarmSubject;
    static const char* const reminderSubject;
    // The configured recipients, one address each.
    std::vector<std::string> recipients() const;

    // What became of one attempt. Delivered: the server took the mail for at
    // least one recipient. Transient: for none, but worth trying again later
    // (no connection, time-out, TLS failure, a 4xx reply). Permanent: the
    // server refused it for good (a 5xx reply; every recipient refused with
    // 5xx) or the settings cannot work; the same mail would fail again.
    enum class Outcome { Delivered, Transient, Permanent };

    // Raised by sendAlarmNotification_internal when the server refused for good.
    class PermanentFailure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // A mail that is not the alarm list: its own subject and text (UTF-8).
    struct Notice
    {
        std::string subject;
        std::string text;
        // Only to these addresses; empty: to the configured recipients.
        std::vector<std::string> recipients{};
    };

    // What became of one attempt, recipient by recipient. `owed` lists the
    // recipients that are to be sent the same mail again, alone:
    // - Delivered: those the server refused for now (a 4xx reply to their
    //   RCPT) while it took the mail for others;
    // - Transient: those it refused for now while it refused others for good,
    //   and, when a failure after the recipients (at DATA, a time-out) ended
    //   an attempt in which some were refused for good, all but those.
    // It is empty when the outcome holds for every recipient alike (a
    // Transient one then means the whole mail again, to everybody). A
    // recipient refused for good (5xx) is reported once and never owed.
    // `mail` is the mail as it was composed, its recipients the owed ones,
    // filled in only when something is owed.
    // `listed`, for a mail that lists PVs: which of the entries it named;
    // empty when it named them all. A mail names as many as fit within the
    // size limit (mailSizeLimit), the most pressing first, and says how many
    // more stand.
    struct Delivery
    {
        Outcome outcome = Outcome::Transient;
        std::vector<std::string> owed;
        Notice mail;
        std::vector<bool> listed{};
    };

    // The largest mail the daemon sends of its own accord, in bytes; a server
    // that announces a smaller SIZE gets mails within that.
    static constexpr std::size_t mailSizeLimit = 1000000;

    // For the notification threads: reports every failure on standard error
    // and returns what became of the attempt.
    Delivery sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept;

    // Throws PermanentFailure when the server refuses the mail for good, and
    // std::runtime_error for a failure that holds for every recipient alike;
    // returns what became of the mail otherwise (reporting the recipients
    // refused).
    Delivery sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries);

    // For a check of the settings: goes through the dialogue up to the point
    // before a mail would be sent (greeting, EHLO, STARTTLS and login as set)
    // and says goodbye. Returns what was reached, e.g. "smtp.example.org:587,
    // STARTTLS, logged in as pharolux"; throws std::runtime_error with the
    // reason otherwise. Sends no mail.
    std::string checkServer();

    QString composeMessageText(const std::vector<AlarmStatusEntry>& entries) const;
    // The same naming these entries, in this order, and saying that `more`
    // stand besides them (when not 0).
    QString composeMessageText(const std::vector<const AlarmStatusEntry*>& entries, std::size_t more) const;

    // The reminder of PVs still in an unacknowledged alarm: a mail of its own
    // that says it is a reminder and since when each PV has been in alarm.
    Delivery sendReminder(std::vector<AlarmStatusEntry> entries) noexcept;
    Delivery sendReminder_internal(std::vector<AlarmStatusEntry> entries);
    QString composeReminderText(const std::vector<AlarmStatusEntry>& entries) const;
    QString composeReminderText(const std::vector<const AlarmStatusEntry*>& entries, std::size_t more) const;

    // To the notice's own recipients where it names some (each must be an
    // address the envelope can carry), else to the configured ones.
    Delivery sendNotice(const Notice& notice) noexcept;
    // Throws like sendAlarmNotification_internal.
    Delivery sendNotice_internal(const Notice& notice);

    // For tests: no wait of a dialogue (the connection, the TLS handshake, a
    // reply, a write) lasts longer than this; zero gives back SmtpClient's
    // own times, which are those RFC 5321 asks for and run to minutes.
    // Holds from the next attempt on, in every thread.
    static void limitWaits(std::chrono::milliseconds longest);

    EMailSender(const EMailSender&) = delete;
    EMailSender& operator=(const EMailSender&) = delete;

private:
    const MailServer server;

    // Writes the text of a mail once the server has said how large a mail it
    // takes: within the limit (as the Measure of the whole mail counts it)
    // where it can, noting in `listed` which PVs it names.
    using Compose = std::function<QString(std::size_t limit, const std::function<std::size_t(const QString&)>& measure,
                                          std::vector<bool>& listed)>;

    // One SMTP dialogue that delivers one mail with this subject and text,
    // to these recipients or, when there are none, to the configured ones.
    Delivery deliver(const QString& subject, const Compose& compose, const std::vector<std::string>& recipients,
                     const std::string& announcement);
    // A mail that lists the entries, written by the given member.
    Delivery deliverList(const QString& subject, const std::vector<AlarmStatusEntry>& entries,
                         QString (EMailSender::*render)(const std::vector<const AlarmStatusEntry*>&, std::size_t) const,
                         const std::string& announcement);
    template <typename Send>
    static Delivery reportingFailures(Send send) noexcept;
};

} // namespace Pharolux

#endif
