#ifndef SMTPCLIENT_H
#define SMTPCLIENT_H

#include "mimemessage.h"

#include <QAbstractSocket>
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
// Bounds: each wait has a time of its own (see Wait). A reply is waited for
// as long as RFC 5321 (4.5.3.2) asks of a client, and that time bounds the
// whole reply, however many lines it has; there is no limit on the dialogue
// as a whole, as a relay may take its time at each step. A reply line may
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
        ReplyTooLongError = 6, // a reply line or a whole reply beyond the bounds
        ProtocolError = 7      // the server broke the protocol where going on would not be safe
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

    // What the client waits for; each has a time of its own.
    enum class Wait {
        Connection, // the TCP connection, with the lookup of the name
        Handshake,  // the TLS handshake, at once (SslConnection) or after STARTTLS
        Greeting,   // the server's first reply
        Hello,      // the reply to EHLO or HELO
        StartTls,   // the reply to STARTTLS
        Auth,       // each reply of a login
        Mail,       // the reply to MAIL FROM
        Recipient,  // the reply to each RCPT TO
        Data,       // the reply to DATA
        DataBlock,  // each block of the message text written, and each command line
        DataEnd,    // the reply to the "." that ends the text
        Quit        // the goodbye, and writing QUIT
    };

    // The default times, in milliseconds. RFC 5321 names none for the
    // connection and the handshake. 30 s cover a SYN and its first four
    // repetitions (after 1, 3, 7 and 15 s) or a name server that does not
    // answer and a second one that does. A handshake is a few round trips
    // without the checks a relay makes of a mail, yet a loaded server may
    // be slow to start it: 60 s.
    static constexpr int ConnectionTimeout = 30 * 1000;
    static constexpr int HandshakeTimeout = 60 * 1000;
    static constexpr int GreetingTimeout = 5 * 60 * 1000;  // RFC 5321 4.5.3.2.1, initial 220 message
    static constexpr int HelloTimeout = 5 * 60 * 1000;     // as MAIL (RFC 5321 4.5.3.2.2): EHLO, HELO
    static constexpr int StartTlsTimeout = 5 * 60 * 1000;  // as MAIL (RFC 5321 4.5.3.2.2); RFC 3207 names none
    static constexpr int AuthTimeout = 5 * 60 * 1000;      // as MAIL (RFC 5321 4.5.3.2.2); RFC 4954 names none
    static constexpr int MailTimeout = 5 * 60 * 1000;      // RFC 5321 4.5.3.2.2, MAIL command
    static constexpr int RecipientTimeout = 5 * 60 * 1000; // RFC 5321 4.5.3.2.3, RCPT command
    static constexpr int DataTimeout = 2 * 60 * 1000;      // RFC 5321 4.5.3.2.4, DATA initiation
    static constexpr int DataBlockTimeout = 3 * 60 * 1000; // RFC 5321 4.5.3.2.5, data block
    // RFC 5321 4.5.3.2.6, DATA termination: a client that gives up sooner
    // makes a server that has taken the mail get it again (RFC 5321 6.1).
    static constexpr int DataEndTimeout = 10 * 60 * 1000;
    // After the mail: a missing goodbye changes nothing, so it holds the caller only briefly.
    static constexpr int QuitTimeout = 5 * 1000;

    // The message text goes out in blocks of this many bytes at most, each
    // within the DataBlock time.
    static constexpr int DataBlockSize = 64 * 1024;
    static constexpr int MaxReplyLineLength = 4096; // bytes, line end included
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

    // The time of a wait in milliseconds; tests shorten them.
    int getTimeout(Wait wait) const;
    void setTimeout(Wait wait, int msec);

    // The last reply line read, with its line end, and its code. Both are
    // empty and 0 from the start of connectToHost until a line arrives.
    const QString &getResponseText() const;
    int getResponseCode() const;

    // What went wrong in the last failed step when it was not a reply of the
    // server (no connection, time-out, TLS handshake, overlong reply, bytes
    // sent before the handshake after STARTTLS); empty otherwise. Never holds
    // a password.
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
    // Says QUIT and waits briefly (the Quit time) for the server's goodbye.
    void quit();

Q_SIGNALS:
    void smtpError(SmtpClient::SmtpError e);

protected Q_SLOTS:
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketError(QAbstractSocket::SocketError error);
    void socketReadyRead();

protected:
    // Reads one reply within the time of the wait; `what` names the reply in
    // the error text of a time-out ("the greeting", "the reply to EHLO").
    void waitForResponse(Wait wait, const QString &what);
    // Writes the line and its line end, within the time of the wait.
    void sendMessage(const QString &text, Wait wait = Wait::DataBlock);

    QTcpSocket *socket;
    QString host;
    int port;
    ConnectionType connectionType;
    QString name;
    QString user;
    QString password;
    AuthMethod authMethod;
    int timeouts[int(Wait::Quit) + 1];
    QString responseText;
    int responseCode;
    QString errorText;
    QStringList replyLines;
    QStringList extensions;
    QList<RefusedRecipient> refusedRecipients;

private:
    bool waitUntilWritten(int msecs);
    void write(const QByteArray &bytes, Wait wait);
    // Sends one line and reads the reply; true when its code is the one given.
    // The reply is named after the command, the line's first word.
    bool exchange(const QString &line, int code, Wait wait);
    // EHLO, or HELO when the server does not know EHLO.
    bool hello();
    QString helloName() const;
    // Waits for the TLS handshake; false (with the reason kept) when it fails.
    bool waitForEncryption();
    // Bytes that came in plain text and are not read yet, the socket's
    // buffers and the system's together.
    qint64 unreadPlainBytes() const;
    [[noreturn]] void replyTooLong(const QString &what);
};

#endif
