#ifndef PHAROLUX_EMAILSENDER_H
#define PHAROLUX_EMAILSENDER_H

#include "alarmstatusentry.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

namespace Pharolux {

// Mails the names of newly alarming PVs to the configured list, in one SMTP
// dialogue per call; mails notices (texts about the daemon itself) the same
// way. Keeps no state, so several sends may run at once, each in its own
// thread.
class EMailSender
{
public:
    static EMailSender* instance();

    // What became of one attempt. Transient: worth trying again later (no
    // connection, time-out, TLS failure, a 4xx reply). Permanent: the server
    // refused it for good (a 5xx reply; every recipient refused with 5xx) or
    // the settings cannot work; the same mail would fail again. A mail taken
    // for some recipients and refused for others is Delivered; the refused
    // ones are reported.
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
        std::vector<std::string> recipients;
    };

    // What became of one attempt, recipient by recipient. The outcome is
    // Delivered once the server took the mail for at least one recipient.
    // `owed` lists the recipients the server refused for now (a 4xx reply to
    // their RCPT) while it took the mail for others or refused others for
    // good: they are to be sent the same mail again, alone. It is empty when
    // the outcome holds for every recipient alike. `mail` is the mail as it
    // was composed, filled in only when something is owed.
    struct Delivery
    {
        Outcome outcome = Outcome::Transient;
        std::vector<std::string> owed;
        Notice mail;
    };

    // For the notification threads: reports every failure on standard error
    // and returns what became of the attempt.
    static Delivery sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept;

    // Throws PermanentFailure when the server refuses the mail for good, and
    // std::runtime_error for every other failure.
    void sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries);

    // For a check of the settings: goes through the dialogue up to the point
    // before a mail would be sent (greeting, EHLO, STARTTLS and login as set)
    // and says goodbye. Returns what was reached, e.g. "smtp.example.org:587,
    // STARTTLS, logged in as pharolux"; throws std::runtime_error with the
    // reason otherwise. Sends no mail.
    std::string checkServer();

    QString composeMessageText(const std::vector<AlarmStatusEntry>& entries) const;

    // The reminder of PVs still in an unacknowledged alarm: a mail of its own
    // that says it is a reminder and since when each PV has been in alarm.
    static Delivery sendReminder(std::vector<AlarmStatusEntry> entries) noexcept;
    void sendReminder_internal(std::vector<AlarmStatusEntry> entries);
    QString composeReminderText(const std::vector<AlarmStatusEntry>& entries) const;

    static Delivery sendNotice(const Notice& notice) noexcept;
    // Throws like sendAlarmNotification_internal.
    void sendNotice_internal(const Notice& notice);

    EMailSender(const EMailSender&) = delete;
    EMailSender& operator=(const EMailSender&) = delete;

private:
    EMailSender();

    // One SMTP dialogue that delivers one mail with this subject and text.
    void deliver(const QString& subject, const QString& text, const std::string& announcement);
    template <typename Send>
    static Delivery reportingFailures(Send send) noexcept;
};

} // namespace Pharolux

#endif
