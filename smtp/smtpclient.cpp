#include "smtpclient.h"

#include "localhostname.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSslError>
#include <QSslSocket>

#include <cstring>
#include <sys/socket.h>

namespace {

// Qt's own buffer of received bytes; well above a reply line, so that an
// overlong line is noticed before the buffer is full.
const qint64 readBufferSize = 64 * 1024;

// The reply code: the first three characters if they are decimal digits, else 0.
int replyCode(const QString &line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const ushort c = line.at(i).unicode();
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

enum class LineKind { Final, Continuation, Malformed };

// A reply line is a code followed by a hyphen (more lines follow), by a
// space and text, or by nothing (the last line).
LineKind lineKind(const QString &line, int code)
{
    QString body = line;
    while (body.endsWith(QLatin1Char('\n')) || body.endsWith(QLatin1Char('\r')))
        body.chop(1);
    if (code == 0)
        return LineKind::Malformed;
    if (body.size() == 3 || body.at(3) == QLatin1Char(' '))
        return LineKind::Final;
    if (body.at(3) == QLatin1Char('-'))
        return LineKind::Continuation;
    return LineKind::Malformed;
}

// Seconds for a text: "300", "1.5".
QString seconds(int msecs)
{
    return QString::number(msecs / 1000.0);
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Line ends as SMTP wants them: every CR and LF alone becomes CR LF.
QString canonicalLineEnds(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 32);
    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\r\n");
            if (i + 1 < length && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

SmtpClient::SmtpClient(const QString &host, int port, ConnectionType connectionType)
    : socket(nullptr)
    , name(LocalHostName::fullyQualified())
    , authMethod(AuthPlain)
    , timeouts{ConnectionTimeout, HandshakeTimeout, GreetingTimeout, HelloTimeout, StartTlsTimeout, AuthTimeout,
               MailTimeout, RecipientTimeout, DataTimeout, DataBlockTimeout, DataEndTimeout, QuitTimeout}
    , responseCode(0)
{
    setConnectionType(connectionType);
    this->host = host;
    this->port = port;
}

SmtpClient::~SmtpClient() = default;

const QString &SmtpClient::getHost() const { return host; }
void SmtpClient::setHost(const QString &value) { host = value; }

int SmtpClient::getPort() const { return port; }
void SmtpClient::setPort(int value) { port = value; }

SmtpClient::ConnectionType SmtpClient::getConnectionType() const { return connectionType; }

void SmtpClient::setConnectionType(ConnectionType value)
{
    connectionType = value;
    if (value == TcpConnection)
        socket = new QTcpSocket(this);
    else
        socket = new QSslSocket(this);
    socket->setReadBufferSize(readBufferSize);
    connect(socket, &QAbstractSocket::stateChanged, this, &SmtpClient::socketStateChanged);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::socketError);
    connect(socket, &QIODevice::readyRead, this, &SmtpClient::socketReadyRead);
}

const QString &SmtpClient::getName() const { return name; }
void SmtpClient::setName(const QString &value) { name = value; }

const QString &SmtpClient::getUser() const { return user; }
void SmtpClient::setUser(const QString &value) { user = value; }

const QString &SmtpClient::getPassword() const { return password; }
void SmtpClient::setPassword(const QString &value) { password = value; }

SmtpClient::AuthMethod SmtpClient::getAuthMethod() const { return authMethod; }
void SmtpClient::setAuthMethod(AuthMethod value) { authMethod = value; }

int SmtpClient::getTimeout(Wait wait) const { return timeouts[int(wait)]; }
void SmtpClient::setTimeout(Wait wait, int msec) { timeouts[int(wait)] = msec; }

const QString &SmtpClient::getResponseText() const { return responseText; }
int SmtpClient::getResponseCode() const { return responseCode; }
const QString &SmtpClient::getErrorText() const { return errorText; }
const QStringList &SmtpClient::getExtensions() const { return extensions; }
const QList<SmtpClient::RefusedRecipient> &SmtpClient::getRefusedRecipients() const { return refusedRecipients; }

bool SmtpClient::hasExtension(const QString &keyword, const QString &parameter) const
{
    for (const QString &extension : extensions) {
        // Old servers write "AUTH=LOGIN PLAIN".
        QStringList words = extension.split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts);
        if (words.isEmpty() || words.takeFirst().compare(keyword, Qt::CaseInsensitive) != 0)
            continue;
        if (parameter.isEmpty() || words.contains(parameter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QTcpSocket *SmtpClient::getSocket() { return socket; }

bool SmtpClient::exchange(const QString &line, int code, Wait wait)
{
    sendMessage(line);
    waitForResponse(wait, QStringLiteral("the reply to ") + line.section(QLatin1Char(' '), 0, 0));
    return responseCode == code;
}

QString SmtpClient::helloName() const
{
    if (!name.isEmpty())
        return name;
    return LocalHostName::addressLiteral(socket->localAddress());
}

bool SmtpClient::hello()
{
    extensions.clear();
    if (exchange(QStringLiteral("EHLO ") + helloName(), 250, Wait::Hello)) {
        // The first line greets; each further one names an extension.
        for (int i = 1; i < replyLines.size(); ++i) {
            QString extension = replyLines.at(i).mid(4);
            extensions.append(extension.trimmed());
        }
        return true;
    }
    // The codes of a server that does not know EHLO.
    switch (responseCode) {
    case 500:
    case 501:
    case 502:
    case 504:
    case 550:
        return exchange(QStringLiteral("HELO ") + helloName(), 250, Wait::Hello);
    default:
        return false;
    }
}

bool SmtpClient::waitForEncryption()
{
    QSslSocket *sslSocket = static_cast<QSslSocket *>(socket);
    const int msecs = timeouts[int(Wait::Handshake)];
    QElapsedTimer timer;
    timer.start();
    if (sslSocket->waitForEncrypted(msecs))
        return true;
    QStringList reasons;
    for (const QSslError &error : sslSocket->sslHandshakeErrors())
        reasons.append(error.errorString());
    if (reasons.isEmpty())
        reasons.append(sslSocket->error() == QAbstractSocket::SocketTimeoutError || timer.hasExpired(msecs)
                           ? QStringLiteral("no handshake within %1 s").arg(seconds(msecs))
                           : socket->errorString());
    errorText = QStringLiteral("TLS handshake with %1 failed: %2").arg(host, reasons.join(QStringLiteral("; ")));
    socket->abort();
    return false;
}

qint64 SmtpClient::unreadPlainBytes() const
{
    char byte;
    const qintptr descriptor = socket->socketDescriptor();
    const bool inSystem = descriptor >= 0
        && ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    return socket->bytesAvailable() + (inSystem ? 1 : 0);
}

bool SmtpClient::connectToHost()
{
    // Nothing has been heard from this connection yet; a reply of an earlier one would mislead.
    responseCode = 0;
    responseText.clear();
    errorText.clear();
    extensions.clear();

    const quint16 port16 = static_cast<quint16>(port & 0xFFFF);
    if (connectionType == SslConnection)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(host, port16, QIODevice::ReadWrite);
    else
        socket->connectToHost(host, port16, QIODevice::ReadWrite);

    const int msecs = timeouts[int(Wait::Connection)];
    if (!socket->waitForConnected(msecs)) {
        errorText = socket->error() == QAbstractSocket::SocketTimeoutError
            ? QStringLiteral("no connection within %1 s").arg(seconds(msecs))
            : socket->errorString();
        socket->abort();
        Q_EMIT smtpError(ConnectionTimeoutError);
        return false;
    }
    if (connectionType == SslConnection && !waitForEncryption()) {
        Q_EMIT smtpError(ConnectionTimeoutError);
        return false;
    }

    try {
        waitForResponse(Wait::Greeting, QStringLiteral("the greeting"));
        if (responseCode != 220 || !hello()) {
            Q_EMIT smtpError(ServerError);
            return false;
        }

        if (connectionType == TlsConnection) {
            if (!exchange(QStringLiteral("STARTTLS"), 220, Wait::StartTls)) {
                Q_EMIT smtpError(ServerError);
                return false;
            }

            // Whatever came after the 220 came in plain text, from the server
            // or from anybody on the way; read after the handshake it would
            // pass for a reply sent through TLS. Bytes that come later than
            // this look are taken for TLS and fail the handshake.
            if (unreadPlainBytes() > 0) {
                errorText = QStringLiteral("the server sent more after its 220 to STARTTLS, before the TLS handshake; "
                                           "nothing more is read from this connection");
                socket->abort();
                Q_EMIT smtpError(ProtocolError);
                return false;
            }
            static_cast<QSslSocket *>(socket)->startClientEncryption();
            if (!waitForEncryption()) {
                Q_EMIT smtpError(ConnectionTimeoutError);
                return false;
            }

            // What the server offered before TLS no longer counts.
            if (!hello()) {
                Q_EMIT smtpError(ServerError);
                return false;
            }
        }
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        return false;
    } catch (const ReplyTooLongException &) {
        return false;
    }
    return true;
}

bool SmtpClient::login()
{
    return login(user, password, authMethod);
}

bool SmtpClient::login(const QString &user, const QString &password, AuthMethod method)
{
    try {
        bool accepted = true;
        if (method == AuthPlain) {
            // SASL PLAIN with an empty authorisation identity.
            QByteArray credentials;
            credentials.append('\0');
            credentials.append(user.toUtf8());
            credentials.append('\0');
            credentials.append(password.toUtf8());
            accepted = exchange(QStringLiteral("AUTH PLAIN ") + base64(credentials), 235, Wait::Auth);
        } else if (method == AuthLogin) {
            // The prompts' texts are the server's business; only their codes count.
            // The answers are named by hand: their first word is a credential.
            sendMessage(QStringLiteral("AUTH LOGIN"));
            waitForResponse(Wait::Auth, QStringLiteral("the reply to AUTH LOGIN"));
            accepted = responseCode == 334;
            if (accepted) {
                sendMessage(base64(user.toUtf8()));
                waitForResponse(Wait::Auth, QStringLiteral("the reply to the user name"));
                accepted = responseCode == 334;
            }
            if (accepted) {
                sendMessage(base64(password.toUtf8()));
                waitForResponse(Wait::Auth, QStringLiteral("the reply to the password"));
                accepted = responseCode == 235;
            }
        }
        if (!accepted) {
            Q_EMIT smtpError(AuthenticationFailedError);
            return false;
        }
    } catch (const ResponseTimeoutException &) {
        Q_EMIT smtpError(AuthenticationFailedError);
        return false;
    } catch (const SendMessageTimeoutException &) {
        Q_EMIT smtpError(AuthenticationFailedError);
        return false;
    } catch (const ReplyTooLongException &) {
        Q_EMIT smtpError(AuthenticationFailedError);
        return false;
    }
    return true;
}

bool SmtpClient::sendMail(MimeMessage &email)
{
    refusedRecipients.clear();
    errorText.clear();
    try {
        // Without a sender the reverse path is the null one.
        const EmailAddress *sender = email.getSender();
        if (!exchange(QStringLiteral("MAIL FROM:<") + (sender ? sender->getAddress() : QString()) + QStringLiteral(">"), 250,
                      Wait::Mail))
            return false;

        // Every recipient gets its own try; one refused does not stop the others.
        int accepted = 0;
        for (MimeMessage::RecipientType type : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
            for (const EmailAddress *recipient : email.getRecipients(type)) {
                exchange(QStringLiteral("RCPT TO:<") + recipient->getAddress() + QStringLiteral(">"), 250, Wait::Recipient);
                if (responseCode == 250 || responseCode == 251)
                    ++accepted;
                else
                    refusedRecipients.append({recipient->getAddress(), responseCode, responseText});
            }
        }
        if (accepted == 0)
            return false;

        if (!exchange(QStringLiteral("DATA"), 354, Wait::Data))
            return false;

        // No bare CR or LF on the wire, and a line that starts with "." gets
        // one more, so that the server does not take it for the end of the data.
        QString text = canonicalLineEnds(email.toString());
        if (text.startsWith(QLatin1Char('.')))
            text.prepend(QLatin1Char('.'));
        text.replace(QLatin1String("\n."), QLatin1String("\n.."));
        // The end of data is CR LF "." CR LF; a text that ends with a line end has its CR LF already.
        if (text.endsWith(QLatin1String("\r\n")))
            text.chop(2);
        const QByteArray data = text.toUtf8() + QByteArrayLiteral("\r\n");
        for (int at = 0; at < data.size(); at += DataBlockSize)
            write(data.mid(at, DataBlockSize), Wait::DataBlock);

        sendMessage(QStringLiteral("."));
        waitForResponse(Wait::DataEnd, QStringLiteral("the reply to the end of the data"));
        return responseCode == 250;
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        return false;
    } catch (const ReplyTooLongException &) {
        return false;
    }
}

void SmtpClient::quit()
{
    sendMessage(QStringLiteral("QUIT"), Wait::Quit);
    // The server closes after its goodbye; a missing one changes nothing.
    try {
        waitForResponse(Wait::Quit, QStringLiteral("the reply to QUIT"));
    } catch (const ResponseTimeoutException &) {
    } catch (const ReplyTooLongException &) {
    }
}

void SmtpClient::replyTooLong(const QString &what)
{
    errorText = what;
    socket->abort();
    Q_EMIT smtpError(ReplyTooLongError);
    throw ReplyTooLongException();
}

void SmtpClient::waitForResponse(Wait wait, const QString &what)
{
    replyLines.clear();
    // The time is the whole reply's: a server that trickles lines does not stretch it.
    const int msecs = timeouts[int(wait)];
    const QDeadlineTimer deadline(msecs);
    for (;;) {
        // Lines already received count before waiting for more.
        while (socket->canReadLine()) {
            // At most MaxReplyLineLength bytes (readLine keeps one for its terminator).
            const QByteArray line = socket->readLine(MaxReplyLineLength + 1);
            if (!line.endsWith('\n'))
                replyTooLong(QStringLiteral("the server sent a reply line longer than %1 bytes").arg(MaxReplyLineLength));
            responseText = QString::fromUtf8(line.constData(), static_cast<int>(qstrnlen(line.constData(), line.size())));
            responseCode = replyCode(responseText);

            if (responseCode >= 400 && responseCode <= 499)
                Q_EMIT smtpError(ServerError);
            if (responseCode >= 500 && responseCode <= 599)
                Q_EMIT smtpError(ClientError);

            replyLines.append(responseText);
            switch (lineKind(responseText, responseCode)) {
            case LineKind::Final:
                return;
            case LineKind::Malformed:
                // Not SMTP: the reply ends here and matches no expected code.
                responseCode = 0;
                return;
            case LineKind::Continuation:
                if (replyLines.size() >= MaxReplyLines)
                    replyTooLong(QStringLiteral("the server sent a reply of more than %1 lines").arg(MaxReplyLines));
                break;
            }
        }
        if (socket->bytesAvailable() > MaxReplyLineLength)
            replyTooLong(QStringLiteral("the server sent a reply line longer than %1 bytes").arg(MaxReplyLineLength));

        const qint64 left = deadline.remainingTime();
        if (left == 0 || !socket->waitForReadyRead(static_cast<int>(left))) {
            // Still connected: the time is out. A reply that came later would
            // be taken for the next one's, so the connection goes either way.
            if (deadline.hasExpired() || socket->state() == QAbstractSocket::ConnectedState)
                errorText = (replyLines.isEmpty() ? QStringLiteral("%1 did not come within %2 s")
                                                  : QStringLiteral("%1 did not end within %2 s"))
                                .arg(what, seconds(msecs));
            else
                errorText = socket->errorString();
            socket->abort();
            Q_EMIT smtpError(ResponseTimeoutError);
            throw ResponseTimeoutException();
        }
    }
}

void SmtpClient::sendMessage(const QString &text, Wait wait)
{
    write(text.toUtf8() + QByteArrayLiteral("\r\n"), wait);
}

void SmtpClient::write(const QByteArray &bytes, Wait wait)
{
    const int msecs = timeouts[int(wait)];
    socket->write(bytes);
    if (!waitUntilWritten(msecs)) {
        errorText = socket->state() == QAbstractSocket::ConnectedState
            ? QStringLiteral("the server took nothing written within %1 s").arg(seconds(msecs))
            : socket->errorString();
        Q_EMIT smtpError(SendMessageTimeoutError);
        throw SendMessageTimeoutException();
    }
}

bool SmtpClient::waitUntilWritten(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    if (!socket->waitForBytesWritten(msecs))
        return false;
    // A long line, such as the message text, goes out in several rounds.
    QSslSocket *sslSocket = qobject_cast<QSslSocket *>(socket);
    for (;;) {
        const qint64 pending = socket->bytesToWrite() + (sslSocket ? sslSocket->encryptedBytesToWrite() : 0);
        if (pending == 0)
            return true;
        const qint64 left = msecs - timer.elapsed();
        if (left <= 0 || !socket->waitForBytesWritten(static_cast<int>(left)))
            return false;
    }
}

void SmtpClient::socketStateChanged(QAbstractSocket::SocketState)
{
}

void SmtpClient::socketError(QAbstractSocket::SocketError)
{
}

void SmtpClient::socketReadyRead()
{
}
