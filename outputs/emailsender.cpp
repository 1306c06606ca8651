#include "emailsender.h"

#include "alarmconfiguration.h"

#include "emailaddress.h"
#include "mimemessage.h"
#include "mimetext.h"
#include "smtpclient.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

namespace Pharolux {

namespace {

// What the server last said, for the failure report. A client that never got
// a reply line has only the socket's own account of what went wrong.
QString serverResponse(SmtpClient& client)
{
    QString text = client.getResponseText();
    if (text.isEmpty())
        return QStringLiteral("none (") + client.getSocket()->errorString() + QStringLiteral(")");
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return QString::number(client.getResponseCode()) + QStringLiteral(" ") + text;
}

// A 5xx reply refuses for good; anything else (no reply, a time-out, 4xx) may
// pass.
[[noreturn]] void fail(const char* what, SmtpClient& client)
{
    const QString message = QString::fromUtf8(what) + QStringLiteral("Server response: ") + serverResponse(client);
    const std::string text = message.toUtf8().toStdString();
    const int code = client.getResponseCode();
    if (code >= 500 && code < 600)
        throw EMailSender::PermanentFailure(text);
    throw std::runtime_error(text);
}

} // namespace

EMailSender* EMailSender::instance()
{
    static EMailSender global_instance;
    return &global_instance;
}

EMailSender::Outcome EMailSender::sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept
{
    try {
        instance()->sendAlarmNotification_internal(entries);
        return Outcome::Delivered;
    } catch (PermanentFailure& exception) {
        std::cerr << (std::string("Exception in e-mail sending procedure: ") + exception.what() + "\n") << std::flush;
        return Outcome::Permanent;
    } catch (std::exception& exception) {
        std::cerr << (std::string("Exception in e-mail sending procedure: ") + exception.what() + "\n") << std::flush;
    } catch (...) {
        std::cerr << "Unknown error in e-mail sending procedure: \n" << std::flush;
    }
    return Outcome::Transient;
}

void EMailSender::sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries)
{
    AlarmConfiguration* configuration = AlarmConfiguration::instance();
    const int port = static_cast<int>(configuration->getEMailNotificationServerPort());
    const QString host = QString::fromStdString(configuration->getEMailNotificationServerName());
    SmtpClient smtp(host, port, SmtpClient::TcpConnection);

    // Addresses and body are declared before the message, so they outlive it.
    EmailAddress sender(QString::fromStdString(configuration->getEMailNotificationFrom()),
                        QStringLiteral("Alarm Notification Daemon"));
    EmailAddress recipient(QString::fromStdString(configuration->getEMailNotificationTo()),
                           QStringLiteral("Alarm Notification Mailing List"));
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("utf8"));
    body.setText(composeMessageText(entries));

    MimeMessage message(true);
    message.setSender(&sender);
    message.addTo(&recipient);
    message.setSubject(QStringLiteral("Detector Control System Alarm"));
    message.addPart(&body);

    std::cout << "Sending alarm notification by e-mail!" << std::endl;

    if (!smtp.connectToHost())
        fail("An error occured while connecting to the SMTP server.\n", smtp);
    if (!smtp.sendMail(message))
        fail("An error occured while sending the e-mail.\n", smtp);
    smtp.quit();
}

QString EMailSender::composeMessageText(const std::vector<AlarmStatusEntry>& entries) const
{
    QString text;
    text += QStringLiteral("Hello,\n\nthe following PV(s) triggered an alarm:\n\n");
    for (const AlarmStatusEntry& entry : entries)
        text += QString::fromStdString(entry.getPVName()) + QStringLiteral("\n");
    text += QStringLiteral("\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                           "Your Alarm Notification Service\n");
    return text;
}

} // namespace Pharolux
