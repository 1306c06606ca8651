#include "smtpclient.h"

#include "localhostname.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSslError>
#include <QSslSocket>

#include <cstring>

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
    , connectionTimeout(5000)
    , responseTimeout(5000)
    , sendMessageTimeout(60000)
    , responseCode(0)
    , dialogueTimeout(DefaultDialogueTimeout)
    , deadline(QDeadlineTimer::Forever)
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

int SmtpClient::getConnectionTimeout() const { return connectionTimeout; }
void SmtpClient::setConnectionTimeout(int msec) { connectionTimeout = msec; }

int SmtpClient::getResponseTimeout() const { return responseTimeout; }
void SmtpClient::setResponseTimeout(int msec) { responseTimeout = msec; }

int SmtpClient::getSendMessageTimeout() const { return sendMessageTimeout; }
void SmtpClient::setSendMessageTimeout(int msec) { sendMessageTimeout = msec; }

int SmtpClient::getDialogueTimeout() const { return dialogueTimeout; }
void SmtpClient::setDialogueTimeout(int msec) { dialogueTimeout = msec; }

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

int SmtpClient::stepTimeout(int msecs) const
{
    const qint64 left = deadline.remainingTime();
    if (left < 0) // no limit for the dialogue
        return msecs;
    if (msecs < 0 || left < msecs)
        return static_cast<int>(left);
    return msecs;
}

QString SmtpClient::waitFailure() const
{
    if (deadline.hasExpired())
        return QStringLiteral("the SMTP dialogue took longer than its limit of %1 s").arg(dialogueTimeout / 1000.0);
    return socket->errorString();
}

bool SmtpClient::expect(int code)
{
    waitForResponse();
    return responseCode == code;
}

bool SmtpClient::exchange(const QString &line, int code)
{
    sendMessage(line);
    return expect(code);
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
    sendMessage(QStringLiteral("EHLO ") + helloName());
    waitForResponse();
    if (responseCode == 250) {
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
        return exchange(QStringLiteral("HELO ") + helloName(), 250);
    default:
        return false;
    }
}

bool SmtpClient::waitForEncryption()
{
    QSslSocket *sslSocket = static_cast<QSslSocket *>(socket);
    if (sslSocket->waitForEncrypted(stepTimeout(connectionTimeout)))
        return true;
    QStringList reasons;
    for (const QSslError &error : sslSocket->sslHandshakeErrors())
        reasons.append(error.errorString());
    if (reasons.isEmpty())
        reasons.append(waitFailure());
    errorText = QStringLiteral("TLS handshake with %1 failed: %2").arg(host, reasons.join(QStringLiteral("; ")));
    socket->abort();
    return false;
}

bool SmtpClient::connectToHost()
{
    // Nothing has been heard from this connection yet; a reply of an earlier one would mislead.
    responseCode = 0;
    responseText.clear();
    errorText.clear();
    extensions.clear();
    deadline = QDeadlineTimer(dialogueTimeout < 0 ? qint64(-1) : qint64(dialogueTimeout));

    const quint16 port16 = static_cast<quint16>(port & 0xFFFF);
    if (connectionType == SslConnection)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(host, port16, QIODevice::ReadWrite);
    else
        socket->connectToHost(host, port16, QIODevice::ReadWrite);

    if (!socket->waitForConnected(stepTimeout(connectionTimeout))) {
        errorText = waitFailure();
        socket->abort();
        Q_EMIT smtpError(ConnectionTimeoutError);
        return false;
    }
    if (connectionType == SslConnection && !waitForEncryption()) {
        Q_EMIT smtpError(ConnectionTimeoutError);
        return false;
    }

    try {
        if (!expect(220) || !hello()) {
            Q_EMIT smtpError(ServerError);
            return false;
        }

        if (connectionType == TlsConnection) {
            if (!exchange(QStringLiteral("STARTTLS"), 220)) {
                Q_EMIT smtpError(ServerError);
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
            accepted = exchange(QStringLiteral("AUTH PLAIN ") + base64(credentials), 235);
        } else if (method == AuthLogin) {
            // The prompts' texts are the server's business; only their codes count.
            accepted = exchange(QStringLiteral("AUTH LOGIN"), 334) && exchange(base64(user.toUtf8()), 334)
                && exchange(base64(password.toUtf8()), 235);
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
        if (!exchange(QStringLiteral("MAIL FROM:<") + (sender ? sender->getAddress() : QString()) + QStringLiteral(">"), 250))
            return false;

        // Every recipient gets its own try; one refused does not stop the others.
        int accepted = 0;
        for (MimeMessage::RecipientType type : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
            for (const EmailAddress *recipient : email.getRecipients(type)) {
                sendMessage(QStringLiteral("RCPT TO:<") + recipient->getAddress() + QStringLiteral(">"));
                waitForResponse();
                if (responseCode == 250 || responseCode == 251)
                    ++accepted;
                else
                    refusedRecipients.append({recipient->getAddress(), responseCode, responseText});
            }
        }
        if (accepted == 0)
            return false;

        if (!exchange(QStringLiteral("DATA"), 354))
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
        sendMessage(text);

        return exchange(QStringLiteral("."), 250);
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
    sendMessage(QStringLiteral("QUIT"));
    // The server closes after its goodbye; a missing one changes nothing.
    try {
        waitForResponse();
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

void SmtpClient::waitForResponse()
{
    replyLines.clear();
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

        if (!socket->waitForReadyRead(stepTimeout(responseTimeout))) {
            errorText = waitFailure();
            if (deadline.hasExpired())
                socket->abort();
            Q_EMIT smtpError(ResponseTimeoutError);
            throw ResponseTimeoutException();
        }
    }
}

void SmtpClient::sendMessage(const QString &text)
{
    socket->write(text.toUtf8() + QByteArrayLiteral("\r\n"));
    if (!waitUntilWritten(stepTimeout(sendMessageTimeout))) {
        errorText = waitFailure();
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
