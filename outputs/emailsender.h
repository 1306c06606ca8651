#ifndef PHAROLUX_EMAILSENDER_H
#define PHAROLUX_EMAILSENDER_H

#include "alarmstatusentry.h"

#include <QString>

#include <vector>

namespace Pharolux {

// Mails the names of newly alarming PVs to the configured list, in one SMTP
// dialogue per call. Keeps no state, so several sends may run at once, each
// in its own thread.
class EMailSender
{
public:
    static EMailSender* instance();

    // For the notification threads: reports every failure on standard error
    // and returns.
    static void sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept;

    // Throws std::runtime_error when the server cannot be reached or refuses the mail.
    void sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries);

    QString composeMessageText(const std::vector<AlarmStatusEntry>& entries) const;

    EMailSender(const EMailSender&) = delete;
    EMailSender& operator=(const EMailSender&) = delete;

private:
    EMailSender() = default;
};

} // namespace Pharolux

#endif
