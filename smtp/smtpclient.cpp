#include "smtpclient.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QSslSocket>

#include <cstring>

namespace {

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

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

SmtpClient::SmtpClient(const QString &host, int port, ConnectionType connectionType)
    : socket(nullptr)
    , name(QStringLiteral("localhost"))
    , authMethod(AuthPlain)
    , connectionTimeout(5000)
    , responseTimeout(5000)
    , sendMessageTimeout(60000)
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

const QString &SmtpClient::getResponseText() const { return responseText; }
int SmtpClient::getResponseCode() const { return responseCode; }

QTcpSocket *SmtpClient::getSocket() { return socket; }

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

bool SmtpClient::connectToHost()
{
    // Nothing has been heard from this connection yet; a reply of an earlier one would mislead.
    responseCode = 0;
    responseText.clear();

    const quint16 port16 = static_cast<quint16>(port & 0xFFFF);
    if (connectionType == SslConnection)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(host, port16, QIODevice::ReadWrite);
    else
        socket->connectToHost(host, port16, QIODevice::ReadWrite);

    if (!socket->waitForConnected(connectionTimeout)) {
        Q_EMIT smtpError(ConnectionTimeoutError);
        return false;
    }

    try {
        if (!expect(220) || !exchange(QStringLiteral("EHLO ") + name, 250)) {
            Q_EMIT smtpError(ServerError);
            return false;
        }

        if (connectionType == TlsConnection) {
            if (!exchange(QStringLiteral("STARTTLS"), 220)) {
                Q_EMIT smtpError(ServerError);
                return false;
            }

            QSslSocket *sslSocket = static_cast<QSslSocket *>(socket);
            sslSocket->startClientEncryption();
            if (!sslSocket->waitForEncrypted(connectionTimeout)) {
                qDebug() << sslSocket->errorString();
                Q_EMIT smtpError(ConnectionTimeoutError);
                return false;
            }

            if (!exchange(QStringLiteral("EHLO ") + name, 250)) {
                Q_EMIT smtpError(ServerError);
                return false;
            }
        }
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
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
    }
    return true;
}

bool SmtpClient::sendMail(MimeMessage &email)
{
    try {
        // Without a sender the reverse path is the null one.
        const EmailAddress *sender = email.getSender();
        if (!exchange(QStringLiteral("MAIL FROM: <") + (sender ? sender->getAddress() : QString()) + QStringLiteral(">"), 250))
            return false;

        for (MimeMessage::RecipientType type : {MimeMessage::To, MimeMessage::Cc, MimeMessage::Bcc}) {
            for (const EmailAddress *recipient : email.getRecipients(type)) {
                if (!exchange(QStringLiteral("RCPT TO: <") + recipient->getAddress() + QStringLiteral(">"), 250))
                    return false;
            }
        }

        if (!exchange(QStringLiteral("DATA"), 354))
            return false;

        // A line that starts with "." gets one more, so that the server does
        // not take it for the end of the data.
        QString text = email.toString();
        if (text.startsWith(QLatin1Char('.')))
            text.prepend(QLatin1Char('.'));
        text.replace(QLatin1String("\n."), QLatin1String("\n.."));
        sendMessage(text);

        return exchange(QStringLiteral("."), 250);
    } catch (const ResponseTimeoutException &) {
        return false;
    } catch (const SendMessageTimeoutException &) {
        return false;
    }
}

void SmtpClient::quit()
{
    sendMessage(QStringLiteral("QUIT"));
}

void SmtpClient::waitForResponse()
{
    for (;;) {
        // Lines already received count before waiting for more.
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine();
            responseText = QString::fromUtf8(line.constData(), static_cast<int>(qstrnlen(line.constData(), line.size())));
            responseCode = replyCode(responseText);

            if (responseCode >= 400 && responseCode <= 499)
                Q_EMIT smtpError(ServerError);
            if (responseCode >= 500 && responseCode <= 599)
                Q_EMIT smtpError(ClientError);

            // Only a space after the code ends a reply.
            if (responseText.size() > 3 && responseText.at(3) == QLatin1Char(' '))
                return;
        }

        if (!socket->waitForReadyRead(responseTimeout)) {
            Q_EMIT smtpError(ResponseTimeoutError);
            throw ResponseTimeoutException();
        }
    }
}

void SmtpClient::sendMessage(const QString &text)
{
    socket->write(text.toUtf8() + QByteArrayLiteral("\r\n"));
    if (!waitUntilWritten(sendMessageTimeout)) {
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
