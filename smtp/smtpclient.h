#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "mimemessage.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// The client side of an SMTP dialogue, in blocking style: every step writes
// one line and waits, with a timeout, for the server's reply, in the calling
// thread and without an event loop. Results are bools; the reasons of a
// failure are told by smtpError, by the last reply line kept and, for
// failures the client notices itself, by getErrorText().
//
// Bounds: the whole dialogue, from connectToHost on, ends within the
// dialogue timeout (60 s unless set otherwise), whatever the server does;
// every single wait is also bounded by its own timeout. A reply line may
// hold at most MaxReplyLineLength bytes and a reply at most MaxReplyLines
// lines; a server that sends more is cut off (ReplyTooLongError).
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
        ClientError = 5,
        ReplyTooLongError = 6 // a reply line or a whole reply beyond the bounds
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
    // Thrown by waitForResponse when a reply exceeds the bounds.
    class ReplyTooLongException
    {
    };

    // A recipient the server did not take, with its reply.
    struct RefusedRecipient
    {
        QString address;
        int code;
        QString text;
    };

    static constexpr int DefaultDialogueTimeout = 60000; // milliseconds
    static constexpr int MaxReplyLineLength = 4096;      // bytes, line end included
    static constexpr int MaxReplyLines = 256;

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

    // The name sent with EHLO. By default the machine's fully qualified
    // name; empty means the address literal of the connection's local end.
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

    // The limit of the whole dialogue, counted from connectToHost.
    int getDialogueTimeout() const;
    void setDialogueTimeout(int msec);

    // The last reply line read, with its line end, and its code. Both are
    // empty and 0 from the start of connectToHost until a line arrives.
    const QString &getResponseText() const;
    int getResponseCode() const;

    // What went wrong in the last failed step when it was not a reply of the
    // server (no connection, time-out, TLS handshake, overlong reply); empty
    // otherwise. Never holds a password.
    const QString &getErrorText() const;

    // The extensions the server named in its last EHLO reply, one line each
    // without the code ("SIZE 1000", "AUTH PLAIN LOGIN"); empty after HELO.
    const QStringList &getExtensions() const;
    // True when the EHLO reply named the keyword and, if given, the
    // parameter among the keyword's parameters (case does not matter).
    bool hasExtension(const QString &keyword, const QString &parameter = QString()) const;

    // The recipients the server refused in the last sendMail.
    const QList<RefusedRecipient> &getRefusedRecipients() const;

    QTcpSocket *getSocket();

    bool connectToHost();
    bool login();
    bool login(const QString &user, const QString &password, AuthMethod method = AuthPlain);
    // True once the server took the message for at least one recipient;
    // the others are in getRefusedRecipients().
    bool sendMail(MimeMessage &email);
    // Says QUIT and waits (within the time limits) for the server's goodbye.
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
    int dialogueTimeout;
    QDeadlineTimer deadline;
    QString errorText;
    QStringList replyLines;
    QStringList extensions;
    QList<RefusedRecipient> refusedRecipients;

private:
    bool waitUntilWritten(int msecs);
    bool expect(int code);
    // Sends one line and reads the reply; true when its code is the one given.
    bool exchange(const QString &line, int code);
    // EHLO, or HELO when the server does not know EHLO.
    bool hello();
    QString helloName() const;
    // Waits for the TLS handshake; false (with the reason kept) when it fails.
    bool waitForEncryption();
    // A step's own timeout, cut to what is left of the dialogue.
    int stepTimeout(int msecs) const;
    // Why a wait failed: the dialogue's limit, or the socket's own account.
    QString waitFailure() const;
    [[noreturn]] void replyTooLong(const QString &what);
};

#endif
