#include "emailsender.h"

#include "alarmconfiguration.h"

#include "emailaddress.h"
#include "localhostname.h"
#include "mimemessage.h"
#include "mimetext.h"
#include "smtpclient.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace Pharolux {

namespace {

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString withoutLineEnd(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// What the server last said, for the failure report, followed by what the
// client found wrong itself (time-out, TLS, no connection), if anything.
QString serverResponse(SmtpClient& client)
{
    const QString text = withoutLineEnd(client.getResponseText());
    QString response = text.isEmpty() ? QStringLiteral("none") : QString::number(client.getResponseCode()) + QStringLiteral(" ") + text;
    if (!client.getErrorText().isEmpty())
        response += QStringLiteral(" (") + client.getErrorText() + QStringLiteral(")");
    return response;
}

// A 5xx reply refuses for good; anything else (no reply, a time-out, 4xx) may
// pass.
[[noreturn]] void fail(const char* what, SmtpClient& client)
{
    const QString message = QString::fromUtf8(what) + QStringLiteral("Server response: ") + serverResponse(client);
    const std::string text = message.toUtf8().toStdString();
    const int code = client.getResponseCode();
    if (code >= 500 && code < 600 && client.getErrorText().isEmpty())
        throw EMailSender::PermanentFailure(text);
    throw std::runtime_error(text);
}

// A setting that cannot work; the same mail would fail again.
[[noreturn]] void misconfigured(const QString& what)
{
    throw EMailSender::PermanentFailure(what.toUtf8().toStdString());
}

// An address the envelope can carry: no spaces, controls or angle brackets
// (which would change the SMTP command), and something on both sides of an "@".
bool usableAddress(const QString& address)
{
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    const int at = address.lastIndexOf(QLatin1Char('@'));
    return at > 0 && at < address.size() - 1;
}

// The comma-separated recipient list of the settings; unusable entries are
// reported and left out.
QStringList recipientAddresses(const QString& setting)
{
    QStringList addresses;
    for (const QString& entry : setting.split(QLatin1Char(','))) {
        const QString address = entry.trimmed();
        if (address.isEmpty())
            continue;
        if (usableAddress(address))
            addresses.append(address);
        else
            std::cerr << ("Ignoring the unusable recipient address \"" + address.toUtf8().toStdString()
                          + "\" in EMailNotificationTo.\n")
                      << std::flush;
    }
    return addresses;
}

SmtpClient::ConnectionType connectionType(AlarmConfiguration::EMailSecurity security)
{
    switch (security) {
    case AlarmConfiguration::EMailSecuritySTARTTLS:
        return SmtpClient::TlsConnection;
    case AlarmConfiguration::EMailSecurityTLS:
        return SmtpClient::SslConnection;
    default:
        return SmtpClient::TcpConnection;
    }
}

// Port 0 stands for the usual port of the connection security.
int standardPort(AlarmConfiguration::EMailSecurity security)
{
    switch (security) {
    case AlarmConfiguration::EMailSecuritySTARTTLS:
        return 587;
    case AlarmConfiguration::EMailSecurityTLS:
        return 465;
    default:
        return 25;
    }
}

// The system's certificate authorities, and those of the file named in the
// settings (for a site's own authority).
void trustCertificates(SmtpClient& smtp, const QString& caFile)
{
    if (caFile.isEmpty())
        return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty())
        misconfigured(QStringLiteral("No certificate could be read from \"") + caFile
                      + QStringLiteral("\" (EMailNotificationCACertificates)."));
    QSslSocket* socket = static_cast<QSslSocket*>(smtp.getSocket());
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    socket->setSslConfiguration(configuration);
}

// Where a password may go in clear: this machine only.
bool loopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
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
    const AlarmConfiguration::EMailSecurity security = configuration->getEMailNotificationServerSecurity();
    int port = static_cast<int>(configuration->getEMailNotificationServerPort());
    if (port == 0)
        port = standardPort(security);
    const QString host = fromUtf8(configuration->getEMailNotificationServerName());
    const QString user = fromUtf8(configuration->getEMailNotificationServerUsername());
    const QString password = fromUtf8(configuration->getEMailNotificationServerPassword());
    const QString clientName = fromUtf8(configuration->getEMailNotificationClientName()).trimmed();

    SmtpClient smtp(host, port, connectionType(security));
    std::cout << "Sending alarm notification by e-mail!" << std::endl;

    if (!clientName.isEmpty())
        smtp.setName(clientName);
    if (security != AlarmConfiguration::EMailSecurityNone)
        trustCertificates(smtp, fromUtf8(configuration->getEMailNotificationCACertificates()));
    if (!user.isEmpty() && security == AlarmConfiguration::EMailSecurityNone && !loopback(host))
        misconfigured(QStringLiteral("The SMTP password is not sent over an unencrypted connection; "
                                     "set EMailNotificationServerSecurity to STARTTLS or TLS."));

    const QString from = fromUtf8(configuration->getEMailNotificationFrom()).trimmed();
    if (!usableAddress(from))
        misconfigured(QStringLiteral("The sender address \"") + from
                      + QStringLiteral("\" (EMailNotificationFrom) cannot be used."));
    const QStringList to = recipientAddresses(fromUtf8(configuration->getEMailNotificationTo()));
    if (to.isEmpty())
        misconfigured(QStringLiteral("No recipient address in EMailNotificationTo."));

    // Addresses and body are declared before the message, so they outlive it.
    EmailAddress sender(from, QStringLiteral("Alarm Notification Daemon"));
    std::vector<std::unique_ptr<EmailAddress>> recipients;
    for (const QString& address : to)
        recipients.push_back(std::make_unique<EmailAddress>(address, QStringLiteral("Alarm Notification Mailing List")));
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("UTF-8"));
    body.setText(composeMessageText(entries));

    // One text part: a container around it would add nothing.
    MimeMessage message(false);
    message.setContent(&body);
    message.setSender(&sender);
    for (const auto& recipient : recipients)
        message.addTo(recipient.get());
    message.setSubject(QStringLiteral("Detector Control System Alarm"));
    QString domain = clientName.isEmpty() ? LocalHostName::fullyQualified() : clientName;
    if (domain.isEmpty())
        domain = from.mid(from.lastIndexOf(QLatin1Char('@')) + 1);
    message.setMessageId(MimeMessage::createMessageId(domain));

    if (!smtp.connectToHost())
        fail("An error occured while connecting to the SMTP server.\n", smtp);
    if (!user.isEmpty()) {
        // PLAIN where offered, else LOGIN; the password goes in one line either way.
        const SmtpClient::AuthMethod method = !smtp.hasExtension(QStringLiteral("AUTH"), QStringLiteral("PLAIN"))
                && smtp.hasExtension(QStringLiteral("AUTH"), QStringLiteral("LOGIN"))
            ? SmtpClient::AuthLogin
            : SmtpClient::AuthPlain;
        if (!smtp.login(user, password, method))
            fail("An error occured while logging in to the SMTP server.\n", smtp);
    }

    const bool sent = smtp.sendMail(message);
    const QList<SmtpClient::RefusedRecipient>& refused = smtp.getRefusedRecipients();
    if (!sent) {
        if (!refused.isEmpty() && refused.size() == static_cast<int>(recipients.size())) {
            // Refused for good only when every refusal is final.
            bool final = true;
            QString list;
            for (const auto& recipient : refused) {
                final = final && recipient.code >= 500 && recipient.code < 600;
                list += QStringLiteral("\n  ") + recipient.address + QStringLiteral(": ") + withoutLineEnd(recipient.text);
            }
            const QString details = refused.size() > 1 ? QStringLiteral("\nRefused recipients:") + list : QString();
            const std::string text = (QStringLiteral("An error occured while sending the e-mail.\nServer response: ")
                                      + serverResponse(smtp) + details).toUtf8().toStdString();
            if (final)
                throw PermanentFailure(text);
            throw std::runtime_error(text);
        }
        fail("An error occured while sending the e-mail.\n", smtp);
    }
    // Delivered to the others; the refused ones are told, not retried.
    for (const auto& recipient : refused)
        std::cerr << ("The SMTP server refused the alarm e-mail for " + recipient.address.toUtf8().toStdString() + ": "
                      + withoutLineEnd(recipient.text).toUtf8().toStdString() + "\n")
                  << std::flush;
    // The server has the mail: a goodbye that cannot be said changes nothing.
    try {
        smtp.quit();
    } catch (const SmtpClient::SendMessageTimeoutException&) {
    }
}

QString EMailSender::composeMessageText(const std::vector<AlarmStatusEntry>& entries) const
{
    static const QString head = QStringLiteral("Hello,\n\nthe following PV(s) triggered an alarm:\n\n");
    static const QString tail = QStringLiteral("\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                                               "Your Alarm Notification Service\n");
    // Sized once, so that a mail about very many PVs takes time in proportion
    // to them (UTF-8 never has fewer bytes than UTF-16 has code units).
    int size = head.size() + tail.size();
    for (const AlarmStatusEntry& entry : entries)
        size += static_cast<int>(entry.getPVName().size()) + 1;
    QString text;
    text.reserve(size);
    text += head;
    for (const AlarmStatusEntry& entry : entries) {
        const std::string& name = entry.getPVName();
        text += QString::fromUtf8(name.data(), static_cast<int>(name.size()));
        text += QLatin1Char('\n');
    }
    text += tail;
    return text;
}

} // namespace Pharolux
