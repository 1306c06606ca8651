#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "mimemessage.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTcpSocket>

// The client side of an SMTP dialogue, in blocking style: every step writes
// one line and waits, with a timeout, for the server's reply, in the calling
// thread and without an event loop. Results are bools; the reasons of a
// failure are told by smtpError and by the last reply line kept.
class SmtpClient : public QObject
{
    Q_OBJECT

public:
    enum AuthMethod {
        AuthPlain = 0,
        AuthLogin = 1
    };

    enum SmtpError {
        ConnectionTimeoutError = 0,
        ResponseTimeoutError = 1,
        SendMessageTimeoutError = 2,
        AuthenticationFailedError = 3,
        ServerError = 4,
        ClientError = 5
    };

    enum ConnectionType {
        TcpConnection = 0,
        SslConnection = 1, // TLS from the first byte
        TlsConnection = 2  // plain, upgraded with STARTTLS
    };

    // Thrown by waitForResponse and sendMessage; quit() passes the latter on.
    class ResponseTimeoutException
    {
    };
    class SendMessageTimeoutException
    {
    };

    explicit SmtpClient(const QString &host = QStringLiteral("localhost"), int port = 25,
                        ConnectionType connectionType = TcpConnection);
    ~SmtpClient() override;

    const QString &getHost() const;
    void setHost(const QString &host);

    int getPort() const;
    void setPort(int port);

    ConnectionType getConnectionType() const;
    // Makes a new socket of the matching kind; the old one stays a child until the client goes.
    void setConnectionType(ConnectionType connectionType);

    const QString &getName() const;
    void setName(const QString &name);

    const QString &getUser() const;
    void setUser(const QString &user);

    const QString &getPassword() const;
    void setPassword(const QString &password);

    AuthMethod getAuthMethod() const;
    void setAuthMethod(AuthMethod method);

    int getConnectionTimeout() const;
    void setConnectionTimeout(int msec);

    int getResponseTimeout() const;
    void setResponseTimeout(int msec);

    int getSendMessageTimeout() const;
    void setSendMessageTimeout(int msec);

    // The last reply line read, with its line end, and its code. Both are
    // empty and 0 from the start of connectToHost until a line arrives.
    const QString &getResponseText() const;
    int getResponseCode() const;

    QTcpSocket *getSocket();

    bool connectToHost();
    bool login();
    bool login(const QString &user, const QString &password, AuthMethod method = AuthPlain);
    bool sendMail(MimeMessage &email);
    void quit();

Q_SIGNALS:
    void smtpError(SmtpClient::SmtpError e);

protected Q_SLOTS:
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();

protected:
    void waitForResponse();
    void sendMessage(const QString &text);

    QTcpSocket *socket;
    QString host;
    int port;
    ConnectionType connectionType;
    QString name;
    QString user;
    QString password;
    AuthMethod authMethod;
    int connectionTimeout;
    int responseTimeout;
    int sendMessageTimeout;
    QString responseText;
    int responseCode;

private:
    bool waitUntilWritten(int msecs);
    bool expect(int code);
    // Sends one line and reads the reply; true when its code is the one given.
    bool exchange(const QString &line, int code);
};

#endif
