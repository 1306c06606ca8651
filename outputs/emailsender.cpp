#include "emailsender.h"

#include "alarmconfiguration.h"
#include "noticetext.h"

#include "emailaddress.h"
#include "listedmail.h"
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

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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

// The longest wait of a dialogue that tests allow; 0: no limit of theirs.
std::atomic<long long> longestWait{0};

// What the server last said (its line holds the code), for the failure
// report, followed by what the client found wrong itself (time-out, TLS, no
// connection), if anything.
QString serverResponse(SmtpClient& client)
{
    const QString text = withoutLineEnd(client.getResponseText());
    QString response = text.isEmpty() ? QStringLiteral("none") : text;
    if (!client.getErrorText().isEmpty())
        response += QStringLiteral(" (") + client.getErrorText() + QStringLiteral(")");
    return response;
}

// A 5xx reply refuses for good; anything else (no reply, a time-out, 4xx) may
// pass.
bool refusedForGood(SmtpClient& client)
{
    const int code = client.getResponseCode();
    return code >= 500 && code < 600 && client.getErrorText().isEmpty();
}

std::string failureText(const char* what, SmtpClient& client)
{
    return (QString::fromUtf8(what) + QStringLiteral("Server response: ") + serverResponse(client)).toUtf8().toStdString();
}

[[noreturn]] void fail(const char* what, SmtpClient& client)
{
    const std::string text = failureText(what, client);
    if (refusedForGood(client))
        throw EMailSender::PermanentFailure(text);
    throw std::runtime_error(text);
}

void report(const std::string& failure)
{
    std::cerr << ("Exception in e-mail sending procedure: " + failure + "\n") << std::flush;
}

bool forGood(const SmtpClient::RefusedRecipient& recipient)
{
    return recipient.code >= 500 && recipient.code < 600;
}

// One line per recipient refused, with the server's words.
void reportRefusal(const QString& subject, const SmtpClient::RefusedRecipient& recipient)
{
    const QString how = forGood(recipient) ? QStringLiteral(" for good, not sending it there again: ")
                                           : QStringLiteral(" for now, trying again later: ");
    std::cerr << (QStringLiteral("The SMTP server refused the e-mail \"") + subject + QStringLiteral("\" for ")
                  + recipient.address + how + withoutLineEnd(recipient.text) + QStringLiteral("\n"))
                     .toUtf8()
                     .toStdString()
              << std::flush;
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

// The recipients to use out of those given; unusable entries are reported
// and left out.
QStringList usableAddresses(const QStringList& entries, const char* where)
{
    QStringList addresses;
    for (const QString& entry : entries) {
        const QString address = entry.trimmed();
        if (address.isEmpty())
            continue;
        if (usableAddress(address))
            addresses.append(address);
        else
            std::cerr << ("Ignoring the unusable recipient address \"" + address.toUtf8().toStdString() + "\"" + where
                          + ".\n")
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

const char* const EMailSender::alarmSubject = "Detector Control System Alarm";
const char* const EMailSender::reminderSubject = "Detector Control System Alarm: reminder";

EMailSender::EMailSender(MailServer server)
    : server(std::move(server))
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
    if (this->server.security != AlarmConfiguration::EMailSecurityNone) {
        QSslSocket::supportsSsl();
        QSslConfiguration::defaultConfiguration();
    }
    LocalHostName::fullyQualified();
}

void EMailSender::limitWaits(std::chrono::milliseconds longest)
{
    longestWait = longest.count();
}

template <typename Send>
EMailSender::Delivery EMailSender::reportingFailures(Send send) noexcept
{
    try {
        return send();
    } catch (PermanentFailure& exception) {
        report(exception.what());
        return Delivery{Outcome::Permanent, {}, {}, {}};
    } catch (std::exception& exception) {
        report(exception.what());
    } catch (...) {
        std::cerr << "Unknown error in e-mail sending procedure: \n" << std::flush;
    }
    return Delivery{Outcome::Transient, {}, {}, {}};
}

EMailSender::Delivery EMailSender::sendAlarmNotification(std::vector<AlarmStatusEntry> entries) noexcept
{
    return reportingFailures([this, &entries] { return sendAlarmNotification_internal(std::move(entries)); });
}

EMailSender::Delivery EMailSender::sendReminder(std::vector<AlarmStatusEntry> entries) noexcept
{
    return reportingFailures([this, &entries] { return sendReminder_internal(std::move(entries)); });
}

EMailSender::Delivery EMailSender::sendNotice(const Notice& notice) noexcept
{
    return reportingFailures([this, &notice] { return sendNotice_internal(notice); });
}

EMailSender::Delivery EMailSender::sendAlarmNotification_internal(std::vector<AlarmStatusEntry> entries)
{
    return deliverList(QString::fromLatin1(alarmSubject), entries, &EMailSender::composeMessageText,
                       "Sending alarm notification by e-mail!");
}

EMailSender::Delivery EMailSender::sendReminder_internal(std::vector<AlarmStatusEntry> entries)
{
    return deliverList(QString::fromLatin1(reminderSubject), entries,
                       &EMailSender::composeReminderText, "Sending alarm reminder by e-mail!");
}

EMailSender::Delivery EMailSender::deliverList(
    const QString& subject, const std::vector<AlarmStatusEntry>& entries,
    QString (EMailSender::*render)(const std::vector<const AlarmStatusEntry*>&, std::size_t) const,
    const std::string& announcement)
{
    return deliver(
        subject,
        [this, &entries, render](std::size_t limit, const ListedMail::Measure& measure, std::vector<bool>& listed) {
            ListedMail::Fitted fitted = ListedMail::fit(
                entries,
                [this, render](const std::vector<const AlarmStatusEntry*>& named, std::size_t more) {
                    return (this->*render)(named, more);
                },
                measure, limit);
            listed = std::move(fitted.listed);
            return fitted.text;
        },
        {}, announcement);
}

EMailSender::Delivery EMailSender::sendNotice_internal(const Notice& notice)
{
    const QString text = fromUtf8(notice.text);
    return deliver(
        fromUtf8(notice.subject),
        [&text](std::size_t, const ListedMail::Measure&, std::vector<bool>&) { return text; }, notice.recipients,
        "Sending e-mail: " + notice.subject);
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
    QString caCertificates;

    // To the recipients given, or to those of the server settings when none are.
    static Transport fromSettings(const MailServer& server, const std::vector<std::string>& recipients = {})
    {
        Transport transport;
        transport.security = server.security;
        transport.port = static_cast<int>(server.port);
        if (transport.port == 0)
            transport.port = standardPort(transport.security);
        transport.host = fromUtf8(server.host);
        transport.user = fromUtf8(server.user);
        transport.password = fromUtf8(server.password);
        transport.clientName = fromUtf8(server.clientName).trimmed();
        transport.caCertificates = fromUtf8(server.caCertificates);
        if (!transport.user.isEmpty() && transport.security == AlarmConfiguration::EMailSecurityNone
            && !loopback(transport.host))
            misconfigured(QStringLiteral("The SMTP password is not sent over an unencrypted connection; "
                                         "set EMailNotificationServerSecurity to STARTTLS or TLS."));
        transport.from = fromUtf8(server.from).trimmed();
        if (!usableAddress(transport.from))
            misconfigured(QStringLiteral("The sender address \"") + transport.from
                          + QStringLiteral("\" (EMailNotificationFrom) cannot be used."));
        if (recipients.empty()) {
            transport.to = usableAddresses(fromUtf8(server.to).split(QLatin1Char(',')),
                                           " in EMailNotificationTo");
            if (transport.to.isEmpty())
                misconfigured(QStringLiteral("No recipient address in EMailNotificationTo."));
        } else {
            QStringList given;
            for (const std::string& recipient : recipients)
                given.append(fromUtf8(recipient));
            transport.to = usableAddresses(given, " of the e-mail");
            if (transport.to.isEmpty())
                misconfigured(QStringLiteral("No usable recipient address among those the e-mail names: ")
                              + given.join(QStringLiteral(", ")));
        }
        return transport;
    }

    // A client set up for the server, connected (EHLO, and STARTTLS or TLS as
    // set) and logged in where a user is set.
    std::unique_ptr<SmtpClient> open() const
    {
        auto smtp = std::make_unique<SmtpClient>(host, port, connectionType(security));
        if (const long long longest = longestWait.load(); longest > 0) {
            for (int wait = 0; wait <= int(SmtpClient::Wait::Quit); ++wait) {
                const auto which = SmtpClient::Wait(wait);
                smtp->setTimeout(which, int(std::min<long long>(smtp->getTimeout(which), longest)));
            }
        }
        if (!clientName.isEmpty())
            smtp->setName(clientName);
        if (security != AlarmConfiguration::EMailSecurityNone)
            trustCertificates(*smtp, caCertificates);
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

namespace {

// The smaller of the daemon's own limit and the SIZE the server announced
// (RFC 1870; 0 or none means that it names no limit).
std::size_t sizeLimit(const SmtpClient& smtp)
{
    std::size_t limit = EMailSender::mailSizeLimit;
    for (const QString& extension : smtp.getExtensions()) {
        const QStringList words = extension.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() != 2 || words[0].compare(QLatin1String("SIZE"), Qt::CaseInsensitive) != 0)
            continue;
        bool number = false;
        const qulonglong announced = words[1].toULongLong(&number);
        if (number && announced != 0 && announced < limit)
            limit = static_cast<std::size_t>(announced);
    }
    return limit;
}

EMailSender::Delivery withListed(EMailSender::Delivery delivery, std::vector<bool>& listed)
{
    delivery.listed = std::move(listed);
    return delivery;
}

} // namespace

EMailSender::Delivery EMailSender::deliver(const QString& subject, const Compose& compose,
                                           const std::vector<std::string>& only, const std::string& announcement)
{
    std::cout << announcement << std::endl;
    const Transport transport = Transport::fromSettings(server, only);

    // Addresses and body are declared before the message, so they outlive it.
    EmailAddress sender(transport.from, QStringLiteral("Alarm Notification Daemon"));
    std::vector<std::unique_ptr<EmailAddress>> recipients;
    for (const QString& address : transport.to)
        recipients.push_back(std::make_unique<EmailAddress>(address, QStringLiteral("Alarm Notification Mailing List")));
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("UTF-8"));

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

    // Written now that the server has said how large a mail it takes. The
    // text as sent is the message's with CR LF line ends, a dot doubled here
    // and there: counted with room to spare.
    std::vector<bool> listed;
    const std::size_t limit = sizeLimit(smtp);
    const QString text = compose(
        limit - limit / 50,
        [&body, &message](const QString& candidate) {
            body.setText(candidate);
            body.prepare(); // a part keeps what it prepared until asked again
            return static_cast<std::size_t>(message.toString().size());
        },
        listed);
    body.setText(text);
    body.prepare();
    const bool sent = smtp.sendMail(message);
    const QList<SmtpClient::RefusedRecipient>& refused = smtp.getRefusedRecipients();

    // The same mail again, for those who are to have it and did not.
    const auto owing = [&subject, &text](Outcome outcome, const QStringList& owed) {
        Delivery delivery{outcome, {}, {subject.toUtf8().toStdString(), text.toUtf8().toStdString(), {}}, {}};
        for (const QString& address : owed)
            delivery.owed.push_back(address.toUtf8().toStdString());
        delivery.mail.recipients = delivery.owed;
        return delivery;
    };
    QStringList forNow;
    bool someForGood = false;
    for (const auto& recipient : refused) {
        if (forGood(recipient))
            someForGood = true;
        else
            forNow.append(recipient.address);
    }

    if (sent) {
        for (const auto& recipient : refused)
            reportRefusal(subject, recipient);
        sayGoodbye(smtp);
        Delivery delivery = forNow.isEmpty() ? Delivery{Outcome::Delivered, {}, {}, {}} : owing(Outcome::Delivered, forNow);
        delivery.listed = std::move(listed);
        return delivery;
    }

    if (refused.size() == transport.to.size()) {
        if (someForGood && !forNow.isEmpty()) {
            // Nobody took it: those refused for now are owed it, the others are not asked again.
            for (const auto& recipient : refused)
                reportRefusal(subject, recipient);
            return withListed(owing(Outcome::Transient, forNow), listed);
        }
        // Alike for all: for good or for now.
        QString list;
        for (const auto& recipient : refused)
            list += QStringLiteral("\n  ") + recipient.address + QStringLiteral(": ") + withoutLineEnd(recipient.text);
        const QString details = refused.size() > 1 ? QStringLiteral("\nRefused recipients:") + list : QString();
        const std::string failure = failureText("An error occured while sending the e-mail.\n", smtp)
            + details.toUtf8().toStdString();
        if (someForGood)
            throw PermanentFailure(failure);
        throw std::runtime_error(failure);
    }

    // A failure of its own after some recipients: those refused for good
    // are not asked again, whatever comes of the others.
    const bool permanent = refusedForGood(smtp);
    for (const auto& recipient : refused)
        if (forGood(recipient) || !permanent)
            reportRefusal(subject, recipient);
    if (!someForGood || permanent)
        fail("An error occured while sending the e-mail.\n", smtp);
    report(failureText("An error occured while sending the e-mail.\n", smtp));
    QStringList owed;
    for (const QString& address : transport.to) {
        const bool lost = std::any_of(refused.begin(), refused.end(), [&address](const auto& recipient) {
            return recipient.address == address && forGood(recipient);
        });
        if (!lost)
            owed.append(address);
    }
    return withListed(owing(Outcome::Transient, owed), listed);
}

std::vector<std::string> EMailSender::recipients() const
{
    // As written in the settings: the sender reports those it cannot use
    // when it sends.
    std::vector<std::string> addresses;
    for (const QString& address : fromUtf8(server.to).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!address.trimmed().isEmpty())
            addresses.push_back(address.trimmed().toUtf8().toStdString());
    return addresses;
}

std::string EMailSender::checkServer()
{
    if (server.host.empty())
        misconfigured(QStringLiteral("No SMTP server is set (EMailNotificationServerName)."));
    const Transport transport = Transport::fromSettings(server);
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

namespace {

std::vector<const AlarmStatusEntry*> pointersTo(const std::vector<AlarmStatusEntry>& entries)
{
    std::vector<const AlarmStatusEntry*> pointers;
    pointers.reserve(entries.size());
    for (const AlarmStatusEntry& entry : entries)
        pointers.push_back(&entry);
    return pointers;
}

} // namespace

QString EMailSender::composeMessageText(const std::vector<AlarmStatusEntry>& entries) const
{
    return composeMessageText(pointersTo(entries), 0);
}

QString EMailSender::composeMessageText(const std::vector<const AlarmStatusEntry*>& entries, std::size_t more) const
{
    static const QString head = QStringLiteral("Hello,\n\nthe following PV(s) triggered an alarm:\n\n");
    static const QString tail = QStringLiteral("\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                                               "Your Alarm Notification Service\n");
    const QString moreLine = more != 0 ? ListedMail::moreLine(more) : QString();
    // Sized once, so that a mail about very many PVs takes time in proportion
    // to them (UTF-8 never has fewer bytes than UTF-16 has code units).
    int size = head.size() + tail.size() + moreLine.size();
    for (const AlarmStatusEntry* entry : entries)
        size += static_cast<int>(entry->getPVName().size()) + 1;
    QString text;
    text.reserve(size);
    text += head;
    for (const AlarmStatusEntry* entry : entries) {
        const std::string& name = entry->getPVName();
        text += QString::fromUtf8(name.data(), static_cast<int>(name.size()));
        text += QLatin1Char('\n');
    }
    text += moreLine;
    text += tail;
    return text;
}

QString EMailSender::composeReminderText(const std::vector<AlarmStatusEntry>& entries) const
{
    return composeReminderText(pointersTo(entries), 0);
}

QString EMailSender::composeReminderText(const std::vector<const AlarmStatusEntry*>& entries, std::size_t more) const
{
    QString text = QStringLiteral("Hello,\n\nthis is a reminder: the following PV(s) are still in an alarm that nobody "
                                  "has acknowledged yet:\n\n");
    for (const AlarmStatusEntry* entry : entries)
        text += fromUtf8(entry->getPVName()) + QStringLiteral(" (in alarm since ")
            + fromUtf8(NoticeText::timeText(entry->getTriggerTime())) + QStringLiteral(")\n");
    if (more != 0)
        text += ListedMail::moreLine(more);
    text += QStringLiteral("\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                           "Your Alarm Notification Service\n");
    return text;
}

} // namespace Pharolux
