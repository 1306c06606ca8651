#include "emailsender.h"

#include "alarmconfiguration.h"
#include "noticetext.h"

#include "emailaddress.h"
#include "localhostname.h"
#include "mimemessage.h"
#include "mimetext.h"
#include "smtpclient.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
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

EMailSender::EMailSender()
{
    // Qt's network classes and the host name keep process-wide state that is
    // made on first use and destroyed at exit in the reverse order of making.
    // Made here, before the threads that send are started, it outlives them:
    // a dialogue still under way while the daemon stops must not meet it
    // destroyed.
    QNetworkProxy::applicationProxy();
    QTcpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    probe.close();
    // Loading OpenSSL costs the daemon some 5 MB: only for mail over TLS.
    // The settings are read once at start.
    if (AlarmConfiguration::instance()->getEMailNotificationServerSecurity() != AlarmConfiguration::EMailSecurityNone) {
        QSslSocket::supportsSsl();
        QSslConfiguration::defaultConfiguration();
    }
    LocalHostName::fullyQualified();
}

EMailSender* EMailSender::instance()
{
    static EMailSender global_instance;
    return &global_instance;
}

template <typename Send>
EMailSender::Delivery EMailSender::reportingFailures(Send send) noexcept
{
    try {
        send();
        return Delivery{Outcome::Delivered, {}, {}};
    } catch (PermanentFailure& exception) {
        std::cerr << (std::string("Exception in e-mail sending procedure: ") + exception.what() + "\n") << std::flush;
        return Delivery{Outcome::Permanent, {}, {}};
    } catch (std::exception& exception) {
        std::cerr << (std::string("Exception in e-mail sending procedure: ") + exception.what() + "\n") << std::flush;
    } catch (...) {
        std::cerr << "Unknown error in e-mail sending procedure: \n" << std::flush;
    }
    return Delivery{Outcome::Transient, {}, {}};
}

EMailSender::Delivery EMailSender::sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept
{
    return reportingFailures([&entries] { instance()->sendAlarmNotification_internal(std::move(entries)); });
}

EMailSender::Delivery EMailSender::sendReminder(std::vector<AlarmStatusEntry> entries) noexcept
{
    return reportingFailures([&entries] { instance()->sendReminder_internal(std::move(entries)); });
}

EMailSender::Delivery EMailSender::sendNotice(const Notice& notice) noexcept
{
    return reportingFailures([&notice] { instance()->sendNotice_internal(notice); });
}

void EMailSender::sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries)
{
    deliver(QStringLiteral("Detector Control System Alarm"), composeMessageText(entries),
            "Sending alarm notification by e-mail!");
}

void EMailSender::sendReminder_internal(std::vector<AlarmStatusEntry> entries)
{
    deliver(QStringLiteral("Detector Control System Alarm: reminder"), composeReminderText(entries),
            "Sending alarm reminder by e-mail!");
}

void EMailSender::sendNotice_internal(const Notice& notice)
{
    deliver(fromUtf8(notice.subject), fromUtf8(notice.text), "Sending e-mail: " + notice.subject);
}

namespace {

// Where and how mail goes, from the settings; what cannot work is refused
// before any connection.
struct Transport
{
    AlarmConfiguration::EMailSecurity security;
    int port;
    QString host;
    QString user;
    QString password;
    QString clientName;
    QString from;
    QStringList to;

    static Transport fromSettings()
    {
        AlarmConfiguration* configuration = AlarmConfiguration::instance();
        Transport transport;
        transport.security = configuration->getEMailNotificationServerSecurity();
        transport.port = static_cast<int>(configuration->getEMailNotificationServerPort());
        if (transport.port == 0)
            transport.port = standardPort(transport.security);
        transport.host = fromUtf8(configuration->getEMailNotificationServerName());
        transport.user = fromUtf8(configuration->getEMailNotificationServerUsername());
        transport.password = fromUtf8(configuration->getEMailNotificationServerPassword());
        transport.clientName = fromUtf8(configuration->getEMailNotificationClientName()).trimmed();
        if (!transport.user.isEmpty() && transport.security == AlarmConfiguration::EMailSecurityNone
            && !loopback(transport.host))
            misconfigured(QStringLiteral("The SMTP password is not sent over an unencrypted connection; "
                                         "set EMailNotificationServerSecurity to STARTTLS or TLS."));
        transport.from = fromUtf8(configuration->getEMailNotificationFrom()).trimmed();
        if (!usableAddress(transport.from))
            misconfigured(QStringLiteral("The sender address \"") + transport.from
                          + QStringLiteral("\" (EMailNotificationFrom) cannot be used."));
        transport.to = recipientAddresses(fromUtf8(configuration->getEMailNotificationTo()));
        if (transport.to.isEmpty())
            misconfigured(QStringLiteral("No recipient address in EMailNotificationTo."));
        return transport;
    }

    // A client set up for the server, connected (EHLO, and STARTTLS or TLS as
    // set) and logged in where a user is set.
    std::unique_ptr<SmtpClient> open() const
    {
        auto smtp = std::make_unique<SmtpClient>(host, port, connectionType(security));
        if (!clientName.isEmpty())
            smtp->setName(clientName);
        if (security != AlarmConfiguration::EMailSecurityNone)
            trustCertificates(*smtp, fromUtf8(AlarmConfiguration::instance()->getEMailNotificationCACertificates()));
        if (!smtp->connectToHost())
            fail("An error occured while connecting to the SMTP server.\n", *smtp);
        if (!user.isEmpty()) {
            // PLAIN where offered, else LOGIN; the password goes in one line either way.
            const SmtpClient::AuthMethod method = !smtp->hasExtension(QStringLiteral("AUTH"), QStringLiteral("PLAIN"))
                    && smtp->hasExtension(QStringLiteral("AUTH"), QStringLiteral("LOGIN"))
                ? SmtpClient::AuthLogin
                : SmtpClient::AuthPlain;
            if (!smtp->login(user, password, method))
                fail("An error occured while logging in to the SMTP server.\n", *smtp);
        }
        return smtp;
    }
};

// The server has what it needed: a goodbye that cannot be said changes nothing.
void sayGoodbye(SmtpClient& smtp)
{
    try {
        smtp.quit();
    } catch (const SmtpClient::SendMessageTimeoutException&) {
    }
}

} // namespace

void EMailSender::deliver(const QString& subject, const QString& text, const std::string& announcement)
{
    std::cout << announcement << std::endl;
    const Transport transport = Transport::fromSettings();

    // Addresses and body are declared before the message, so they outlive it.
    EmailAddress sender(transport.from, QStringLiteral("Alarm Notification Daemon"));
    std::vector<std::unique_ptr<EmailAddress>> recipients;
    for (const QString& address : transport.to)
        recipients.push_back(std::make_unique<EmailAddress>(address, QStringLiteral("Alarm Notification Mailing List")));
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("UTF-8"));
    body.setText(text);

    // One text part: a container around it would add nothing.
    MimeMessage message(false);
    message.setContent(&body);
    message.setSender(&sender);
    for (const auto& recipient : recipients)
        message.addTo(recipient.get());
    message.setSubject(subject);
    QString domain = transport.clientName.isEmpty() ? LocalHostName::fullyQualified() : transport.clientName;
    if (domain.isEmpty())
        domain = transport.from.mid(transport.from.lastIndexOf(QLatin1Char('@')) + 1);
    message.setMessageId(MimeMessage::createMessageId(domain));

    const std::unique_ptr<SmtpClient> client = transport.open();
    SmtpClient& smtp = *client;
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
    sayGoodbye(smtp);
}

std::string EMailSender::checkServer()
{
    if (AlarmConfiguration::instance()->getEMailNotificationServerName().empty())
        misconfigured(QStringLiteral("No SMTP server is set (EMailNotificationServerName)."));
    const Transport transport = Transport::fromSettings();
    QString reached = transport.host + QStringLiteral(":") + QString::number(transport.port);
    try {
        const std::unique_ptr<SmtpClient> smtp = transport.open();
        sayGoodbye(*smtp);
    } catch (const std::exception& failure) {
        // Which server it was, since the port may be the usual one of the security.
        throw std::runtime_error(reached.toUtf8().toStdString() + ": " + failure.what());
    }
    if (transport.security == AlarmConfiguration::EMailSecuritySTARTTLS)
        reached += QStringLiteral(", STARTTLS");
    else if (transport.security == AlarmConfiguration::EMailSecurityTLS)
        reached += QStringLiteral(", TLS");
    if (!transport.user.isEmpty())
        reached += QStringLiteral(", logged in as ") + transport.user;
    return reached.toUtf8().toStdString();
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

QString EMailSender::composeReminderText(const std::vector<AlarmStatusEntry>& entries) const
{
    QString text = QStringLiteral("Hello,\n\nthis is a reminder: the following PV(s) are still in an alarm that nobody "
                                  "has acknowledged yet:\n\n");
    for (const AlarmStatusEntry& entry : entries)
        text += fromUtf8(entry.getPVName()) + QStringLiteral(" (in alarm since ")
            + fromUtf8(NoticeText::timeText(entry.getTriggerTime())) + QStringLiteral(")\n");
    text += QStringLiteral("\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                           "Your Alarm Notification Service\n");
    return text;
}

} // namespace Pharolux
