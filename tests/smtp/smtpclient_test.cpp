/*
 * Drives SmtpClient against three kinds of server: scripted replies for exact dialogues and odd
 * cases, aiosmtpd for delivery, and exim as an independent mail server. A test starts the server,
 * makes a client for its port, attaches a Recorder to collect smtpError signals, and compares
 * return values, the last reply, the errors and what the server received. A scripted server
 * reports once the connection is over, so the client has to be closed before received() or
 * transcript() is called. For TLS the fixture creates its own authority, which a client must be
 * told to trust before it connects.
 */
#include "emailaddress.h"
#include "localhostname.h"
#include "mimemessage.h"
#include "mimetext.h"
#include "smtpclient.h"

#include "eximpeer.h"
#include "peers.h"
#include "ports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <sys/resource.h>
#include <functional>
#include <memory>
#include <thread>

using namespace PharoluxTest;

namespace {

using Errors = std::vector<SmtpClient::SmtpError>;

// Records what the client announces on smtpError.
struct Recorder
{
    // The lambda holds this, so a Recorder must not be copied or moved once connected. Without a
    // receiver object the slot runs directly inside the emit, so the errors are there when the
    // client's call returns, with no event loop needed.
    explicit Recorder(SmtpClient& client)
    {
        QObject::connect(&client, &SmtpClient::smtpError, [this](SmtpClient::SmtpError e) { errors.push_back(e); });
    }
    Errors errors;
};

// A step is an array of the action's name and its argument, if it has one: send("250 ok\r\n")
// gives ["send", "250 ok\r\n"].
QJsonArray send(const char* text) { return QJsonArray{QStringLiteral("send"), QString::fromUtf8(text)}; }
QJsonArray read() { return QJsonArray{QStringLiteral("read")}; }
QJsonArray readData() { return QJsonArray{QStringLiteral("readdata")}; }
QJsonArray closeNow() { return QJsonArray{QStringLiteral("close")}; }
QJsonArray pause(int ms) { return QJsonArray{QStringLiteral("sleep"), ms}; }

// Every wait for a reply as short as given (the connection, the handshake
// and the writes keep theirs).
void shortenReplies(SmtpClient& client, int msec)
{
    using W = SmtpClient::Wait;
    // The list is kept by hand: a new wait for a reply that is not added here keeps its default of
    // minutes, and a case that waits in vain would take that long.
    for (W wait : {W::Greeting, W::Hello, W::StartTls, W::Auth, W::Mail, W::Recipient, W::Data, W::DataEnd, W::Quit})
        client.setTimeout(wait, msec);
}

// append() nests each step as one element, so the result is an array of arrays and not one flat
// list.
QJsonArray script(std::initializer_list<QJsonArray> steps)
{
    QJsonArray out;
    for (const auto& s : steps)
        out.append(s);
    return out;
}

// A small message with two To recipients and one Bcc recipient.
struct TestMail
{
    // The message is given pointers to these members. They are declared before it so that they are
    // destroyed after it, and a TestMail must not be copied, as the copy's message would still
    // point into the first one.
    EmailAddress sender{QStringLiteral("from@example.org"), QStringLiteral("Sender")};
    EmailAddress first{QStringLiteral("first@example.org"), QString()};
    EmailAddress second{QStringLiteral("second@example.org"), QString()};
    EmailAddress hidden{QStringLiteral("hidden@example.org"), QString()};
    MimeText text;
    MimeMessage message{true};

    explicit TestMail(const QString& body = QStringLiteral("body\r\n"))
        : text(body)
    {
        message.setSender(&sender);
        message.addTo(&first);
        message.addTo(&second);
        message.addBcc(&hidden);
        message.setSubject(QStringLiteral("Test"));
        message.addPart(&text);
    }
};

// The 250 is a single line and so announces no extensions; the scripted login cases show that AUTH
// is sent all the same.
const QJsonArray greetAndHello = script({send("220 scripted ESMTP\r\n"), read(), send("250 ok\r\n")});

QJsonArray greetAndHelloThen(std::initializer_list<QJsonArray> steps)
{
    // Works on a copy, so the shared constant stays as it is.
    QJsonArray out = greetAndHello;
    for (const auto& s : steps)
        out.append(s);
    return out;
}

// result is what the action returns, and errors must match in number and order. code and text
// describe the last reply as the client keeps it, and received lists the client's lines with their
// CR LF.
struct OddReplyCase
{
    const char* name;
    QJsonArray steps;
    std::function<bool(SmtpClient&)> action;
    bool result;
    Errors errors;
    int code;
    QString text;
    std::vector<std::string> received;
};

bool connectOnly(SmtpClient& client) { return client.connectToHost(); }

bool connectAndSend(SmtpClient& client)
{
    TestMail mail;
    // The && matters: after a failed connect no mail is tried, so the recorded errors are those of
    // the connect alone.
    return client.connectToHost() && client.sendMail(mail.message);
}

std::function<bool(SmtpClient&)> connectAndLogin(const QString& user, const QString& password, SmtpClient::AuthMethod method)
{
    // Captures by value, because the lambda runs long after this function's arguments are gone.
    return [=](SmtpClient& client) { return client.connectToHost() && client.login(user, password, method); };
}

TEST(SmtpClient, OddRepliesOfAScriptedServer)
{
    using E = SmtpClient;
    // The length cases sit on the limit of 4096 bytes with the line end counted: "220 " + 4090 +
    // CR LF is 4096 and passes, while 4091 makes 4097 and fails. Code and text are those of the
    // last reply line taken, so a timeout after "250 ok" still shows 250, and one before the
    // greeting shows 0 and an empty text. HELO is tried after 500 or 502 to EHLO but not after
    // 421.
    const std::vector<OddReplyCase> cases = {
        {"multi-line EHLO in pieces",
         script({send("220 scripted\r\n"), read(), send("250-localhost greets you\r\n"), pause(150),
                 send("250-8BITMIME\r\n250-SIZE 1000"), pause(150), send("0\r\n250 HELP\r\n")}),
         connectOnly, true, {}, 250, QStringLiteral("250 HELP\r\n"), {"EHLO client.example.org\r\n"}},
        {"a line that is the bare code ends the reply",
         script({send("220 scripted\r\n"), read(), send("250\r\n")}),
         connectOnly, true, {}, 250, QStringLiteral("250\r\n"), {"EHLO client.example.org\r\n"}},
        {"a reply line of the longest length taken",
         script({send(("220 " + std::string(4090, 'x') + "\r\n").c_str()), read(), send("250 ok\r\n")}),
         connectOnly, true, {}, 250, QStringLiteral("250 ok\r\n"), {"EHLO client.example.org\r\n"}},
        {"a reply line one byte longer",
         script({send(("220 " + std::string(4091, 'x') + "\r\n").c_str())}),
         connectOnly, false, {E::ReplyTooLongError}, 0, QString(), {}},
        {"554 greeting", script({send("554 no service here\r\n")}),
         connectOnly, false, {E::ClientError, E::ServerError}, 554, QStringLiteral("554 no service here\r\n"), {}},
        {"421 greeting of two lines", script({send("421-busy\r\n421 try later\r\n")}),
         connectOnly, false, {E::ServerError, E::ServerError, E::ServerError}, 421, QStringLiteral("421 try later\r\n"), {}},
        {"greeting without a code", script({send("hi! there\r\n")}),
         connectOnly, false, {E::ServerError}, 0, QStringLiteral("hi! there\r\n"), {}},
        {"EHLO unknown, HELO taken",
         script({send("220 scripted\r\n"), read(), send("502 command not implemented\r\n"), read(), send("250 hello\r\n")}),
         connectOnly, true, {E::ClientError}, 250, QStringLiteral("250 hello\r\n"),
         {"EHLO client.example.org\r\n", "HELO client.example.org\r\n"}},
        {"EHLO and HELO refused",
         script({send("220 scripted\r\n"), read(), send("500 what?\r\n"), read(), send("550 go away\r\n")}),
         connectOnly, false, {E::ClientError, E::ClientError, E::ServerError}, 550, QStringLiteral("550 go away\r\n"),
         {"EHLO client.example.org\r\n", "HELO client.example.org\r\n"}},
        {"EHLO refused for a reason HELO would not mend",
         script({send("220 scripted\r\n"), read(), send("421 shutting down\r\n")}),
         connectOnly, false, {E::ServerError, E::ServerError}, 421, QStringLiteral("421 shutting down\r\n"),
         {"EHLO client.example.org\r\n"}},
        {"silence until the timeout", script({}),
         connectOnly, false, {E::ResponseTimeoutError}, 0, QString(), {}},
        {"every recipient refused",
         greetAndHelloThen({read(), send("250 sender ok\r\n"), read(), send("550 5.1.1 no such user\r\n"), read(),
                            send("450 4.2.0 mailbox busy\r\n"), read(), send("553 5.1.3 bad address\r\n")}),
         connectAndSend, false, {E::ClientError, E::ServerError, E::ClientError}, 553, QStringLiteral("553 5.1.3 bad address\r\n"),
         {"EHLO client.example.org\r\n", "MAIL FROM:<from@example.org>\r\n", "RCPT TO:<first@example.org>\r\n",
          "RCPT TO:<second@example.org>\r\n", "RCPT TO:<hidden@example.org>\r\n"}},
        {"DATA refused",
         greetAndHelloThen({read(), send("250 ok\r\n"), read(), send("250 ok\r\n"), read(), send("250 ok\r\n"), read(),
                            send("250 ok\r\n"), read(), send("451 local error\r\n")}),
         connectAndSend, false, {E::ServerError}, 451, QStringLiteral("451 local error\r\n"),
         {"EHLO client.example.org\r\n", "MAIL FROM:<from@example.org>\r\n", "RCPT TO:<first@example.org>\r\n",
          "RCPT TO:<second@example.org>\r\n", "RCPT TO:<hidden@example.org>\r\n", "DATA\r\n"}},
        {"server closes mid-dialogue", greetAndHelloThen({read(), closeNow()}),
         connectAndSend, false, {E::ResponseTimeoutError}, 250, QStringLiteral("250 ok\r\n"),
         {"EHLO client.example.org\r\n", "MAIL FROM:<from@example.org>\r\n"}},
        {"AUTH PLAIN refused",
         greetAndHelloThen({read(), send("535 5.7.8 credentials invalid\r\n")}),
         connectAndLogin(QString::fromUtf8("jö"), QStringLiteral("secret"), SmtpClient::AuthPlain), false,
         {E::ClientError, E::AuthenticationFailedError}, 535, QStringLiteral("535 5.7.8 credentials invalid\r\n"),
         // base64 of NUL "jö" NUL "secret", with the name in UTF-8
         {"EHLO client.example.org\r\n", "AUTH PLAIN AGrDtgBzZWNyZXQ=\r\n"}},
        {"AUTH LOGIN accepted",
         greetAndHelloThen({read(), send("334 VXNlciBOYW1lAA==\r\n"), read(), send("334 UGFzc3dvcmQA\r\n"), read(),
                            send("235 2.7.0 welcome\r\n")}),
         connectAndLogin(QStringLiteral("user"), QStringLiteral("pw"), SmtpClient::AuthLogin), true, {}, 235,
         QStringLiteral("235 2.7.0 welcome\r\n"),
         {"EHLO client.example.org\r\n", "AUTH LOGIN\r\n", "dXNlcg==\r\n", "cHc=\r\n"}},
        {"AUTH LOGIN with a silent server", greetAndHelloThen({read()}),
         connectAndLogin(QStringLiteral("user"), QStringLiteral("pw"), SmtpClient::AuthLogin), false,
         {E::ResponseTimeoutError, E::AuthenticationFailedError}, 250, QStringLiteral("250 ok\r\n"),
         {"EHLO client.example.org\r\n", "AUTH LOGIN\r\n"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        // Held by pointer so that the client can be destroyed, and its connection closed, before
        // the server is asked for what it received.
        std::unique_ptr<SmtpClient> client =
            std::make_unique<SmtpClient>(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
        // A fixed name makes the EHLO line the same on whatever machine the test runs.
        client->setName(QStringLiteral("client.example.org"));
        // Short waits only where the case waits in vain; a busy machine gets the full time elsewhere.
        if (std::find(c.errors.begin(), c.errors.end(), SmtpClient::ResponseTimeoutError) != c.errors.end())
            shortenReplies(*client, 1500);
        Recorder recorder(*client);
        EXPECT_EQ(c.action(*client), c.result);
        EXPECT_EQ(recorder.errors, c.errors);
        EXPECT_EQ(client->getResponseCode(), c.code);
        EXPECT_EQ(client->getResponseText(), c.text);
        client.reset(); // closes the connection, so the server finishes
        EXPECT_EQ(server.received(), c.received);
    }
}

// The exact lines of a whole dialogue: envelope with the Bcc address, the
// message text with doubled leading dots, the end of data, QUIT.
TEST(SmtpClient, WholeDialogueOnTheWire)
{
    // The reads stand for MAIL, three RCPT and DATA; readdata takes the message, and the last read
    // takes QUIT. The second recipient is answered with 251 instead of 250.
    ScriptedServer server(greetAndHelloThen({read(), send("250 ok\r\n"), read(), send("250 ok\r\n"), read(),
                                             send("251 will forward\r\n"), read(), send("250 ok\r\n"), read(),
                                             send("354 go ahead\r\n"), readData(), send("250 queued\r\n"), read(),
                                             send("221 bye\r\n")}));
    // Three of the four lines begin with a dot and get one more on the wire: "." becomes ".." and
    // "..two" becomes "...two". The dot in the middle of a line must stay single.
    TestMail mail(QStringLiteral(".starts with a dot\r\n.\r\nmiddle . dot\r\n..two\r\n"));
    mail.text.setEncoding(MimePart::Encoding7Bit);
    {
        // The enclosing block ends the client, and with it the connection, before received() waits
        // for the server to finish.
        SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
        client.setName(QStringLiteral("client.example.org"));
        Recorder recorder(client);
        ASSERT_TRUE(client.connectToHost());
        ASSERT_TRUE(client.sendMail(mail.message));
        EXPECT_TRUE(client.getRefusedRecipients().isEmpty()); // 251 takes the recipient too
        EXPECT_EQ(client.getResponseText(), QStringLiteral("250 queued\r\n"));
        client.quit(); // waits for the goodbye
        EXPECT_EQ(client.getResponseText(), QStringLiteral("221 bye\r\n"));
        EXPECT_TRUE(recorder.errors.empty());
    }

    const std::vector<std::string> lines = server.received();
    // Six command lines, at least one line of data and QUIT. The slices below rely on this, so the
    // test stops here if lines are missing.
    ASSERT_GE(lines.size(), 8u);
    const std::vector<std::string> envelope(lines.begin(), lines.begin() + 6);
    EXPECT_EQ(envelope, (std::vector<std::string>{"EHLO client.example.org\r\n", "MAIL FROM:<from@example.org>\r\n",
                                                  "RCPT TO:<first@example.org>\r\n", "RCPT TO:<second@example.org>\r\n",
                                                  "RCPT TO:<hidden@example.org>\r\n", "DATA\r\n"}));
    std::string data;
    // From the seventh line up to the one before QUIT. Written as i + 1 < size() so that nothing
    // is subtracted from an unsigned size.
    for (std::size_t i = 6; i + 1 < lines.size(); ++i)
        data += lines[i];
    QString expected = mail.message.toString();
    // Doubles a dot that follows a line end. A dot on the very first line would be missed, but the
    // message starts with its header.
    expected.replace(QStringLiteral("\n."), QStringLiteral("\n.."));
    // The text ends with its own line end, which is the first of the end of data.
    ASSERT_TRUE(expected.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(QString::fromStdString(data), expected + QStringLiteral(".\r\n"));
    // Compares with text written out by hand, since the check above computes its expectation by a
    // rule that could share a mistake with the client.
    EXPECT_NE(data.find("\r\n..starts with a dot\r\n..\r\nmiddle . dot\r\n...two\r\n"), std::string::npos);
    EXPECT_EQ(lines.back(), "QUIT\r\n");
}

TEST(SmtpClient, UnreachableServer)
{
    SmtpClient client(QStringLiteral("127.0.0.1"), freePort(), SmtpClient::TcpConnection);
    Recorder recorder(client);
    EXPECT_FALSE(client.connectToHost());
    // A connection that is refused at once carries the same ConnectionTimeoutError as one that
    // times out or a handshake that fails. No reply was read, so the code stays 0 and the text
    // empty.
    EXPECT_EQ(recorder.errors, Errors{SmtpClient::ConnectionTimeoutError});
    EXPECT_EQ(client.getResponseCode(), 0);
    EXPECT_TRUE(client.getResponseText().isEmpty());
}

// quit() does not catch: a QUIT that cannot be written reaches the caller.
TEST(SmtpClient, QuitThatCannotBeWrittenThrows)
{
    // The client was never connected, so there is nothing to write to. The failure shows twice, as
    // a signal and as an exception, and a caller of quit() has to expect the exception.
    SmtpClient client(QStringLiteral("127.0.0.1"), freePort(), SmtpClient::TcpConnection);
    Recorder recorder(client);
    EXPECT_THROW(client.quit(), SmtpClient::SendMessageTimeoutException);
    EXPECT_EQ(recorder.errors, Errors{SmtpClient::SendMessageTimeoutError});
}

TEST(SmtpClient, SettingsAndDefaults)
{
    // Nothing connects here; the test reads and changes settings only.
    SmtpClient client(QStringLiteral("mail.example.org"), 587, SmtpClient::TlsConnection);
    EXPECT_EQ(client.getHost(), QStringLiteral("mail.example.org"));
    EXPECT_EQ(client.getPort(), 587);
    // The default name may be empty on a machine without a qualified name. The client then falls
    // back to an address literal when it connects.
    EXPECT_EQ(client.getName(), LocalHostName::fullyQualified());
    EXPECT_EQ(client.getAuthMethod(), SmtpClient::AuthPlain);
    // The waits for replies are those of RFC 5321 (4.5.3.2), in minutes.
    using W = SmtpClient::Wait;
    const std::vector<std::pair<W, int>> minutes = {{W::Greeting, 5}, {W::Hello, 5}, {W::StartTls, 5}, {W::Auth, 5},
                                                    {W::Mail, 5},     {W::Recipient, 5}, {W::Data, 2}, {W::DataBlock, 3},
                                                    {W::DataEnd, 10}};
    // The table is in minutes and the client counts in milliseconds, so 5 becomes 300000.
    for (const auto& wait : minutes)
        EXPECT_EQ(client.getTimeout(wait.first), wait.second * 60 * 1000) << int(wait.first);
    EXPECT_EQ(client.getTimeout(W::Connection), 30000);
    EXPECT_EQ(client.getTimeout(W::Handshake), 60000);
    EXPECT_EQ(client.getTimeout(W::Quit), 5000);
    // Setting one wait leaves the others alone: Data keeps its 2 minutes although DataEnd now has
    // 1234 ms.
    client.setTimeout(W::DataEnd, 1234);
    EXPECT_EQ(client.getTimeout(W::DataEnd), 1234);
    EXPECT_EQ(client.getTimeout(W::Data), 2 * 60 * 1000);
    // A client for STARTTLS has an SSL socket from the start, because the plain connection is
    // later encrypted on the same socket.
    EXPECT_NE(qobject_cast<QSslSocket*>(client.getSocket()), nullptr);
    QTcpSocket* before = client.getSocket();
    // Changing the type replaces the socket. A pointer from getSocket() then still means the old
    // one, so settings on the socket have to be made after this call. The old socket remains a
    // child of the client and can still be asked for its parent below.
    client.setConnectionType(SmtpClient::TcpConnection);
    EXPECT_EQ(qobject_cast<QSslSocket*>(client.getSocket()), nullptr);
    EXPECT_EQ(before->parent(), &client);
    EXPECT_EQ(client.getSocket()->parent(), &client);
}

// The name in EHLO: the machine's fully qualified name, else the address
// literal of the connection's own end; a name set overrides both.
TEST(SmtpClient, HelloNameOfTheMachine)
{
    const QString qualified = LocalHostName::fullyQualified();
    // A machine may have no qualified name, so the dot is checked only if there is one.
    if (!qualified.isEmpty()) {
        EXPECT_TRUE(qualified.contains(QLatin1Char('.')));
    }
    // If the machine has no qualified name, the first two rounds are the same and both expect the
    // address literal. The third shows that a name set by the caller wins.
    for (const QString& name : {qualified, QString(), QStringLiteral("relay-client.example.org")}) {
        ScriptedServer server(greetAndHello);
        SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
        client.setName(name);
        EXPECT_TRUE(client.connectToHost());
        // Drops the connection without QUIT, so that the server finishes and received() sees the
        // EHLO alone.
        client.getSocket()->abort();
        const std::string expected = "EHLO " + (name.isEmpty() ? std::string("[127.0.0.1]") : name.toStdString()) + "\r\n";
        EXPECT_EQ(server.received(), std::vector<std::string>{expected});
    }
    // An IPv4 address stands bare in its brackets, also when it comes in the mapped IPv6 form that
    // a dual-stack socket reports. A real IPv6 address needs the "IPv6:" tag.
    EXPECT_EQ(LocalHostName::addressLiteral(QHostAddress(QStringLiteral("192.0.2.7"))), QStringLiteral("[192.0.2.7]"));
    EXPECT_EQ(LocalHostName::addressLiteral(QHostAddress(QStringLiteral("::ffff:192.0.2.7"))), QStringLiteral("[192.0.2.7]"));
    EXPECT_EQ(LocalHostName::addressLiteral(QHostAddress(QStringLiteral("2001:db8::1"))), QStringLiteral("[IPv6:2001:db8::1]"));
}

// The steps of a whole dialogue up to the end of the data, the server's
// replies quick.
QJsonArray upToTheEndOfTheData()
{
    // Covers MAIL, the three recipients of TestMail, DATA and the message itself. The data is left
    // unanswered, so the caller adds the reply it wants to test.
    return greetAndHelloThen({read(), send("250 ok\r\n"), read(), send("250 ok\r\n"), read(), send("250 ok\r\n"), read(),
                              send("250 ok\r\n"), read(), send("354 go ahead\r\n"), readData()});
}

QJsonArray followedBy(QJsonArray steps, std::initializer_list<QJsonArray> more)
{
    // steps is the function's own copy, so one common beginning can serve several cases.
    for (const auto& step : more)
        steps.append(step);
    return steps;
}

// A continuation line every 200 ms, for 12 s.
QJsonArray trickled(QJsonArray steps, const char* line)
{
    // 60 pauses of 200 ms outlast both the 2 s the client is given and the 8 s the test tolerates.
    // A client that started its wait again with every line would stay until the end and fail.
    for (int i = 0; i < 60; ++i) {
        steps.append(pause(200));
        steps.append(send(line));
    }
    return steps;
}

// A server that trickles continuation lines, each well within the time of
// the reply, is given up when the time of the whole reply is out: at the
// greeting and at the end of the data alike.
TEST(SmtpClient, ATricklingReplyIsGivenUpWhenItsTimeIsOut)
{
    // wait is the one timeout that the case shortens. lastReply is the last whole line the client
    // took, and lastReceived shows how far the client itself got.
    struct Case
    {
        const char* name;
        QJsonArray steps;
        SmtpClient::Wait wait;
        QString lastReply;
        QString errorText;
        std::string lastReceived; // empty: nothing
    };
    const std::vector<Case> cases = {
        {"greeting", trickled(script({send("220-welcome\r\n")}), "220-still greeting\r\n"), SmtpClient::Wait::Greeting,
         QStringLiteral("220-still greeting\r\n"), QStringLiteral("the greeting did not end within 2 s"), ""},
        {"end of the data", trickled(followedBy(upToTheEndOfTheData(), {send("250-checking\r\n")}), "250-still checking\r\n"),
         SmtpClient::Wait::DataEnd, QStringLiteral("250-still checking\r\n"),
         QStringLiteral("the reply to the end of the data did not end within 2 s"), ".\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
        // The other waits keep their long defaults, so it can be none but this one that ends the
        // dialogue.
        client.setTimeout(c.wait, 2000);
        Recorder recorder(client);
        TestMail mail;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.connectToHost() && client.sendMail(mail.message));
        const auto took = std::chrono::steady_clock::now() - before;
        // The clock starts before the connect, so the lower bound shows that the client did not
        // give up early. The upper bound lies well above 2 s for a slow machine, yet below the 12
        // s of trickling.
        EXPECT_GE(took, std::chrono::milliseconds(2000));
        EXPECT_LT(took, std::chrono::milliseconds(8000)) << "the lines kept the client waiting";
        EXPECT_EQ(recorder.errors, Errors{SmtpClient::ResponseTimeoutError});
        EXPECT_EQ(client.getResponseText(), c.lastReply);
        EXPECT_EQ(client.getErrorText(), c.errorText);
        // The client closes the connection itself; after half a reply it could not tell where the
        // next one begins.
        EXPECT_EQ(client.getSocket()->state(), QAbstractSocket::UnconnectedState);
        // Given up: no QUIT, no further command.
        const std::vector<std::string> received = server.received();
        // back() must not be called on an empty list, and in the greeting case the client has sent
        // nothing. In the other case the last line is the dot that ends the data.
        EXPECT_EQ(received.empty() ? std::string() : received.back(), c.lastReceived);
    }
}

// Each step waits its own time: a short wait for the greeting does not cut
// the reply to the end of the data short.
TEST(SmtpClient, EachStepWaitsItsOwnTime)
{
    // The reply comes after 1500 ms, longer than the 1000 ms given to Greeting and Data. If either
    // of them governed the end of the data, sendMail() would fail.
    ScriptedServer server(followedBy(upToTheEndOfTheData(), {pause(1500), send("250 queued at last\r\n")}));
    SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
    client.setTimeout(SmtpClient::Wait::Greeting, 1000);
    client.setTimeout(SmtpClient::Wait::Data, 1000);
    Recorder recorder(client);
    TestMail mail;
    ASSERT_TRUE(client.connectToHost());
    EXPECT_TRUE(client.sendMail(mail.message)) << client.getErrorText().toStdString();
    EXPECT_EQ(client.getResponseText(), QStringLiteral("250 queued at last\r\n"));
    EXPECT_TRUE(recorder.errors.empty());
}

// A silent server is waited for as long as the step allows, then named.
TEST(SmtpClient, ASilentStepIsNamedInTheError)
{
    // The script takes the MAIL line and never answers it. Only the wait for MAIL is cut to 1000
    // ms, which the error text gives as 1 s.
    ScriptedServer server(greetAndHelloThen({read()}));
    SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
    client.setTimeout(SmtpClient::Wait::Mail, 1000);
    Recorder recorder(client);
    TestMail mail;
    ASSERT_TRUE(client.connectToHost());
    EXPECT_FALSE(client.sendMail(mail.message));
    EXPECT_EQ(client.getErrorText(), QStringLiteral("the reply to MAIL did not come within 1 s"));
    EXPECT_EQ(recorder.errors, Errors{SmtpClient::ResponseTimeoutError});
    EXPECT_EQ(client.getSocket()->state(), QAbstractSocket::UnconnectedState);
}

// After the 220 to STARTTLS only TLS may follow. Plain text that came with
// it, or after it, is never taken for a reply: the dialogue ends before or at
// the handshake.
TEST(SmtpClient, PlainTextAfterTheReplyToStartTlsEndsTheDialogue)
{
    // The server offers STARTTLS and the last read takes the command; the cases differ in what
    // comes after it.
    const QJsonArray offer = script({send("220 scripted\r\n"), read(), send("250-localhost\r\n250 STARTTLS\r\n"), read()});
    struct Case
    {
        const char* name;
        QJsonArray steps;
        // TCP keeps no borders between writes. Text sent in one write with the 220 is already
        // there when the client looks, while a write of its own may arrive before the handshake
        // starts or in the middle of it.
        bool caughtBeforeTheHandshake; // else either way
    };
    const std::vector<Case> cases = {
        {"in the same write", followedBy(offer, {send("220 go ahead\r\n250 injected\r\n")}), true},
        {"in a write of its own, at once", followedBy(offer, {send("220 go ahead\r\n"), send("250 injected\r\n")}), false},
        {"later, into the handshake", followedBy(offer, {send("220 go ahead\r\n"), pause(300), send("250 injected\r\n")}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TlsConnection);
        client.setName(QStringLiteral("client.example.org"));
        Recorder recorder(client);
        EXPECT_FALSE(client.connectToHost());
        // The reply stays the 220: the 250 that was slipped in must not show up as an answer.
        EXPECT_EQ(client.getResponseCode(), 220);
        EXPECT_EQ(client.getResponseText(), QStringLiteral("220 go ahead\r\n"));
        EXPECT_EQ(client.getSocket()->state(), QAbstractSocket::UnconnectedState);
        const QString injection = QStringLiteral("the server sent more after its 220 to STARTTLS, before the TLS handshake; "
                                                 "nothing more is read from this connection");
        // Where timing decides, the error actually seen selects the text to expect: ProtocolError
        // if the extra bytes were noticed first, else a failed handshake. Other errors fail in
        // both branches.
        if (c.caughtBeforeTheHandshake || recorder.errors == Errors{SmtpClient::ProtocolError}) {
            EXPECT_EQ(recorder.errors, Errors{SmtpClient::ProtocolError});
            EXPECT_EQ(client.getErrorText(), injection);
        } else {
            EXPECT_EQ(recorder.errors, Errors{SmtpClient::ConnectionTimeoutError});
            EXPECT_TRUE(client.getErrorText().startsWith(QStringLiteral("TLS handshake with 127.0.0.1 failed: ")))
                << client.getErrorText().toStdString();
        }
        const std::vector<std::string> received = server.received();
        // There may be more than two lines, since the client's first handshake bytes can be logged
        // as lines too. The loop below therefore looks for EHLO in them instead of comparing the
        // count.
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received[0], "EHLO client.example.org\r\n");
        EXPECT_EQ(received[1], "STARTTLS\r\n");
        // No EHLO after it: nothing went on as if TLS had begun.
        for (std::size_t i = 2; i < received.size(); ++i)
            EXPECT_EQ(received[i].find("EHLO"), std::string::npos) << received[i];
    }
}

long peakMemoryKiB()
{
    // On Linux ru_maxrss is in KiB and marks the highest use so far, so it never falls again, even
    // after memory is freed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes without a line end, or continuation lines without end, do not make
// the client hold more and more: it hangs up once a bound is passed, long
// before the server has sent what it would.
TEST(SmtpClient, EndlessReplyIsCutOff)
{
    // text is what the server repeats, and errorText tells which of the client's two bounds has to
    // stop it.
    struct Flood
    {
        const char* name;
        const char* text;
        const char* errorText;
    };
    // The first text never ends a line and runs into the limit on length. The second has short
    // lines of 14 bytes, so 256 of them are a mere 3584 bytes and the number of lines has to be
    // what stops it.
    const std::vector<Flood> floods = {
        {"no line end", "xxxxxxxxxxxxxxxx", "the server sent a reply line longer than 4096 bytes"},
        {"no last line", "220-and more\r\n", "the server sent a reply of more than 256 lines"},
    };
    // A floating point value, as numbers in JSON are. It is the amount the server would send if
    // the client kept reading.
    const double gigabyte = 1024.0 * 1024 * 1024;
    const long before = peakMemoryKiB();
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        ScriptedServer server(QJsonArray{QJsonArray{QStringLiteral("flood"), QString::fromUtf8(flood.text), gigabyte}});
        SmtpClient client(QStringLiteral("127.0.0.1"), server.port(), SmtpClient::TcpConnection);
        Recorder recorder(client);
        EXPECT_FALSE(client.connectToHost());
        EXPECT_EQ(recorder.errors, Errors{SmtpClient::ReplyTooLongError});
        EXPECT_EQ(client.getErrorText(), QString::fromUtf8(flood.errorText));
        EXPECT_EQ(client.getSocket()->state(), QAbstractSocket::UnconnectedState);

        const std::string transcript = server.transcript();
        // The server prints the bytes it got rid of after "SENT ", and stod() stops at the first
        // character that is no longer part of the number.
        const std::size_t at = transcript.find("SENT ");
        ASSERT_NE(at, std::string::npos) << transcript;
        const double sent = std::stod(transcript.substr(at + 5));
        // The server can push more than the client reads, because the socket buffers on both sides
        // fill up as well. 64 MiB leaves room for that and is still a small part of the gigabyte.
        EXPECT_LT(sent, 64.0 * 1024 * 1024) << "the client read on";
    }
    // The client runs in this process and the server in a child, so the peak counts what the
    // client held and not the server's share.
    EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "KiB more at the peak";
}

// Against a real server (aiosmtpd).
class SmtpClientWithServer : public ::testing::Test
{
protected:
    // Runs once for the whole suite, as making the certificates takes three runs of openssl. The
    // certificates are paths into certificateDir, which therefore has to live until the last test
    // is over.
    static void SetUpTestSuite()
    {
        certificateDir = new TempDir;
        certificates = new TestCertificates(makeTestCertificates(*certificateDir));
    }
    static void TearDownTestSuite()
    {
        delete certificates;
        delete certificateDir;
    }

    // options is a copy, completed here with the certificate for the TLS modes. The returned
    // reference is good until the next call, which replaces server. The new process starts before
    // the old one is destroyed, and both use the same mail directory.
    SmtpServerProcess& startServer(SmtpServerProcess::Options options)
    {
        if (options.mode != "plain") {
            options.certificate = certificates->serverCertificate;
            options.key = certificates->serverKey;
        }
        server = std::make_unique<SmtpServerProcess>(dir.file("mail"), options);
        return *server;
    }

    static void trustTestAuthority(SmtpClient& client)
    {
        // The client must be of a TLS type, since the cast gives null for a plain socket. Call
        // this before connecting and after a change of the connection type, which would bring a
        // new socket. The list replaces the system's authorities, so the test authority is the
        // sole one trusted.
        QSslSocket* socket = qobject_cast<QSslSocket*>(client.getSocket());
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(certificates->caCertificate)));
        socket->setSslConfiguration(configuration);
    }

    static TempDir* certificateDir;
    static TestCertificates* certificates;
    // Declared before server so that it is destroyed after it: the process ends first, then its
    // directory goes.
    TempDir dir;
    std::unique_ptr<SmtpServerProcess> server;
};

TempDir* SmtpClientWithServer::certificateDir = nullptr;
TestCertificates* SmtpClientWithServer::certificates = nullptr;

// Builds the list that an envelope's recipients are compared with; the order counts.
QJsonArray strings(std::initializer_list<const char*> values)
{
    QJsonArray out;
    for (const char* v : values)
        out.append(QString::fromUtf8(v));
    return out;
}

// Plain delivery of two messages on one connection, from a thread of its own
// without any Qt event loop, as the daemon sends.
TEST_F(SmtpClientWithServer, DeliversOverPlainTcpInAPlainThread)
{
    SmtpServerProcess& smtp = startServer({});
    // The dots at line starts are doubled on the way and undone by the server, so the stored body
    // has to match this text exactly.
    const QString body = QStringLiteral("first line\r\n.starts with a dot\r\n.\r\n..two dots\r\nlast line\r\n");
    // Filled in by the thread and read after join(), which makes the access orderly. The checks
    // stay outside because an ASSERT in the lambda would leave the lambda and not the test.
    bool connected = false, sentFirst = false, sentSecond = false;
    Errors errors;
    std::thread sender([&] {
        // Everything is created inside the thread, since a socket belongs to the thread that made
        // it.
        TestMail mail(body);
        SmtpClient client(QStringLiteral("127.0.0.1"), smtp.port(), SmtpClient::TcpConnection);
        Recorder recorder(client);
        connected = client.connectToHost();
        sentFirst = connected && client.sendMail(mail.message);
        sentSecond = sentFirst && client.sendMail(mail.message);
        // quit() can throw on a broken connection, and an exception that leaves a std::thread ends
        // the whole program. It is therefore called only after both mails went through.
        if (sentSecond)
            client.quit();
        errors = recorder.errors;
    });
    sender.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(sentFirst);
    EXPECT_TRUE(sentSecond);
    EXPECT_TRUE(errors.empty());

    // The files are written by another process, so they may appear a little after the client has
    // its 250.
    ASSERT_TRUE(smtp.waitForMessages(2, std::chrono::seconds(20)));
    const QJsonObject envelope = smtp.envelope(0);
    EXPECT_EQ(envelope[QStringLiteral("mail_from")].toString(), QStringLiteral("from@example.org"));
    // The Bcc recipient is in the envelope like the other two.
    EXPECT_EQ(envelope[QStringLiteral("rcpt_tos")].toArray(),
              strings({"first@example.org", "second@example.org", "hidden@example.org"}));
    EXPECT_FALSE(envelope[QStringLiteral("tls")].toBool());

    const QJsonObject mail = readMail(smtp.messageFiles().at(0));
    const QJsonArray parts = mail[QStringLiteral("structure")].toObject()[QStringLiteral("parts")].toArray();
    // This message is a multipart, so its text is found one level down, as the single entry of
    // parts.
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].toObject()[QStringLiteral("body")].toString(), body);
    // Sending the same message again gives the same bytes, header fields included.
    EXPECT_EQ(TempDir::readFile(smtp.messageFiles().at(1)), TempDir::readFile(smtp.messageFiles().at(0)));
}

// mode is the server's side and type the client's, and they have to fit: starttls goes with
// TlsConnection, ssl with SslConnection.
struct SecureCase
{
    const char* mode;
    SmtpClient::ConnectionType type;
    SmtpClient::AuthMethod method;
};

TEST_F(SmtpClientWithServer, DeliversOverTlsWithEitherLogin)
{
    const std::vector<SecureCase> cases = {
        {"starttls", SmtpClient::TlsConnection, SmtpClient::AuthPlain},
        {"starttls", SmtpClient::TlsConnection, SmtpClient::AuthLogin},
        {"ssl", SmtpClient::SslConnection, SmtpClient::AuthPlain},
        {"ssl", SmtpClient::SslConnection, SmtpClient::AuthLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.method == SmtpClient::AuthPlain ? " PLAIN" : " LOGIN"));
        SmtpServerProcess::Options options;
        options.mode = c.mode;
        options.user = "operator";
        // The server gets the bytes of this literal and the client the same ones through
        // fromUtf8() below. The ä makes sure that both logins encode the password as UTF-8.
        options.password = "pässword";
        SmtpServerProcess& smtp = startServer(options);

        TestMail mail;
        SmtpClient client(QStringLiteral("127.0.0.1"), smtp.port(), c.type);
        // Must come before connectToHost(), because the handshake takes place inside that call.
        trustTestAuthority(client);
        client.setUser(QStringLiteral("operator"));
        client.setPassword(QString::fromUtf8("pässword"));
        client.setAuthMethod(c.method);
        Recorder recorder(client);
        ASSERT_TRUE(client.connectToHost());
        // Without arguments login() uses the user, password and method set above.
        ASSERT_TRUE(client.login());
        ASSERT_TRUE(client.sendMail(mail.message));
        client.quit();
        EXPECT_TRUE(recorder.errors.empty());

        ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
        const QJsonObject envelope = smtp.envelope(0);
        EXPECT_TRUE(envelope[QStringLiteral("tls")].toBool());
        EXPECT_EQ(envelope[QStringLiteral("login")].toString(), QStringLiteral("operator"));
        EXPECT_EQ(envelope[QStringLiteral("rcpt_tos")].toArray().size(), 3);
        // The server has to stop before its directory is removed. The directory must go because
        // the next round counts from message-1 again, and waitForMessages(1) would otherwise find
        // this round's file at once.
        server.reset();
        QDir(QString::fromStdString(dir.file("mail"))).removeRecursively();
    }
}

TEST_F(SmtpClientWithServer, RefusedLogin)
{
    SmtpServerProcess::Options options;
    options.user = "operator";
    options.password = "right";
    SmtpServerProcess& smtp = startServer(options);
    // One server serves both rounds, but each method gets a new client, so errors and reply codes
    // start afresh.
    for (SmtpClient::AuthMethod method : {SmtpClient::AuthPlain, SmtpClient::AuthLogin}) {
        SmtpClient client(QStringLiteral("127.0.0.1"), smtp.port(), SmtpClient::TcpConnection);
        Recorder recorder(client);
        ASSERT_TRUE(client.connectToHost());
        EXPECT_FALSE(client.login(QStringLiteral("operator"), QStringLiteral("wrong"), method));
        // Two errors for one refusal: the 535 line itself, then the failed login as a whole.
        EXPECT_EQ(recorder.errors, (Errors{SmtpClient::ClientError, SmtpClient::AuthenticationFailedError}));
        EXPECT_EQ(client.getResponseCode(), 535);

        // Without a login the server takes no mail.
        TestMail mail;
        // The refused login leaves the connection open; otherwise there could be no 530 here,
        // which is the server's answer to MAIL.
        EXPECT_FALSE(client.sendMail(mail.message));
        EXPECT_EQ(client.getResponseCode(), 530);
    }
    EXPECT_TRUE(smtp.messageFiles().empty());
}

// No certificate error is ignored: without the test authority the handshake fails.
TEST_F(SmtpClientWithServer, UntrustedCertificateIsRefused)
{
    SmtpServerProcess::Options options;
    options.mode = "starttls";
    SmtpServerProcess& starttls = startServer(options);
    SmtpClient upgraded(QStringLiteral("127.0.0.1"), starttls.port(), SmtpClient::TlsConnection);
    Recorder upgradedErrors(upgraded);
    EXPECT_FALSE(upgraded.connectToHost());
    EXPECT_EQ(upgradedErrors.errors, Errors{SmtpClient::ConnectionTimeoutError});
    // The last reply read is the one to STARTTLS, so the dialogue went well up to the handshake.
    EXPECT_EQ(upgraded.getResponseCode(), 220);

    options.mode = "ssl";
    // This call ends the first server, so the starttls reference must not be used from here on.
    // The upgraded client is done with it and is asked only for its stored error text.
    SmtpServerProcess& ssl = startServer(options);
    SmtpClient direct(QStringLiteral("127.0.0.1"), ssl.port(), SmtpClient::SslConnection);
    Recorder directErrors(direct);
    EXPECT_FALSE(direct.connectToHost());
    EXPECT_EQ(directErrors.errors, Errors{SmtpClient::ConnectionTimeoutError});
    // With implicit TLS the handshake comes before the greeting, so no reply was ever read.
    EXPECT_EQ(direct.getResponseCode(), 0);

    // Either way the reason is named.
    for (SmtpClient* client : {&upgraded, &direct})
        EXPECT_TRUE(client->getErrorText().startsWith(QStringLiteral("TLS handshake with 127.0.0.1 failed: ")))
            << client->getErrorText().toStdString();
    EXPECT_TRUE(direct.getErrorText().contains(QStringLiteral("certificate"), Qt::CaseInsensitive));
}

// The peer's name is checked too: a certificate the client trusts, but for
// another name, is refused.
TEST_F(SmtpClientWithServer, CertificateForAnotherNameIsRefused)
{
    SmtpServerProcess::Options options;
    options.mode = "ssl";
    SmtpServerProcess& ssl = startServer(options);
    SmtpClient client(QStringLiteral("127.0.0.1"), ssl.port(), SmtpClient::SslConnection);
    // With the authority trusted, the name is the one thing left that can make the handshake fail.
    trustTestAuthority(client);
    // As if the name in the settings were another one that leads here.
    qobject_cast<QSslSocket*>(client.getSocket())->setPeerVerifyName(QStringLiteral("mail.example.org"));
    Recorder recorder(client);
    EXPECT_FALSE(client.connectToHost());
    EXPECT_EQ(recorder.errors, Errors{SmtpClient::ConnectionTimeoutError});
    // Looks for the reason in the error text, so that a handshake failing for some other cause
    // does not pass. The wording is that of the SSL socket's own message.
    EXPECT_TRUE(client.getErrorText().contains(QStringLiteral("host name"), Qt::CaseInsensitive)) << client.getErrorText().toStdString();
}

TEST_F(SmtpClientWithServer, RefusedRecipient)
{
    SmtpServerProcess::Options options;
    // Refuses the recipient in the middle, so the client has to carry on with the one after it.
    options.refuse = {"second@example.org"};
    SmtpServerProcess& smtp = startServer(options);
    TestMail mail;
    SmtpClient client(QStringLiteral("127.0.0.1"), smtp.port(), SmtpClient::TcpConnection);
    Recorder recorder(client);
    ASSERT_TRUE(client.connectToHost());
    // The others still get the mail.
    EXPECT_TRUE(client.sendMail(mail.message));
    // The refusal is still reported as an error although sendMail() returned true. It returns
    // false when no recipient is left, as in the scripted case where all three are refused.
    EXPECT_EQ(recorder.errors, Errors{SmtpClient::ClientError});
    ASSERT_EQ(client.getRefusedRecipients().size(), 1);
    const SmtpClient::RefusedRecipient refused = client.getRefusedRecipients().at(0);
    EXPECT_EQ(refused.address, QStringLiteral("second@example.org"));
    EXPECT_EQ(refused.code, 550);
    EXPECT_TRUE(refused.text.startsWith(QStringLiteral("550 5.1.1 <second@example.org>")));
    client.quit();
    ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
    // The refused address is missing and the others keep their order.
    EXPECT_EQ(smtp.envelope(0)[QStringLiteral("rcpt_tos")].toArray(), strings({"first@example.org", "hidden@example.org"}));
}

// Against a real MTA that nobody here wrote: exim, in its three set-ups.
struct EximCase
{
    // type has to fit the server's mode, and method has no effect where login is false.
    const char* name;
    EximPeer::Mode mode;
    SmtpClient::ConnectionType type;
    bool login;
    SmtpClient::AuthMethod method;
};

TEST_F(SmtpClientWithServer, DeliversThroughExim)
{
    const std::vector<EximCase> cases = {
        {"plain relay", EximPeer::Mode::PlainRelay, SmtpClient::TcpConnection, false, SmtpClient::AuthPlain},
        {"STARTTLS, AUTH PLAIN", EximPeer::Mode::StartTls, SmtpClient::TlsConnection, true, SmtpClient::AuthPlain},
        {"STARTTLS, AUTH LOGIN", EximPeer::Mode::StartTls, SmtpClient::TlsConnection, true, SmtpClient::AuthLogin},
        {"implicit TLS, AUTH PLAIN", EximPeer::Mode::ImplicitTls, SmtpClient::SslConnection, true, SmtpClient::AuthPlain},
        {"implicit TLS, AUTH LOGIN", EximPeer::Mode::ImplicitTls, SmtpClient::SslConnection, true, SmtpClient::AuthLogin},
    };
    // Gives each exim a directory of its own, exim1, exim2 and so on, so that logs and deliveries
    // of one round do not count in the next.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EximPeer::Options options;
        options.mode = c.mode;
        options.certificate = certificates->serverCertificate;
        options.key = certificates->serverKey;
        EximPeer exim(dir.file("exim" + std::to_string(++run)), options);

        // The name holds a colon, which is special in an address header, and an ü, which needs
        // encoding. The mail reader has to get back exactly this name.
        EmailAddress sender(QStringLiteral("from@example.org"), QString::fromUtf8("Jürgen: Schicht"));
        EmailAddress good(QStringLiteral("good@example.org"), QString());
        EmailAddress refused(QStringLiteral("refused@example.org"), QString());
        EmailAddress copy(QStringLiteral("copy@example.org"), QStringLiteral("Copy"));
        MimeText text(QString::fromUtf8("PV DET:Kühlung:ΔT\n.leading dot\n"));
        text.setEncoding(MimePart::EncodingQuotedPrintable);
        // Made with false and given its content directly, so the mail is no multipart. The
        // reader's body is therefore at the top of structure and not inside parts.
        MimeMessage message(false);
        message.setContent(&text);
        message.setSender(&sender);
        message.addTo(&good);
        message.addTo(&refused);
        message.addCc(&copy);
        message.setSubject(QString::fromUtf8("Störung"));

        SmtpClient client(QStringLiteral("127.0.0.1"), exim.port(), c.type);
        // A plain connection has no SSL socket on which the authority could be set.
        if (c.type != SmtpClient::TcpConnection)
            trustTestAuthority(client);
        Recorder recorder(client);
        ASSERT_TRUE(client.connectToHost()) << client.getErrorText().toStdString() << exim.mainLog();
        if (c.login) {
            // Asks for a keyword and one of its parameters. The second call is in lower case to
            // show that case does not matter for either.
            EXPECT_TRUE(client.hasExtension(QStringLiteral("AUTH"), QStringLiteral("PLAIN")));
            EXPECT_TRUE(client.hasExtension(QStringLiteral("auth"), QStringLiteral("login")));
            ASSERT_TRUE(client.login(QStringLiteral("operator"), QStringLiteral("Alarm-Pass.42"), c.method)) << exim.mainLog();
        } else {
            // The plain relay must not offer STARTTLS, or this case would not test what its name
            // says.
            EXPECT_FALSE(client.hasExtension(QStringLiteral("STARTTLS")));
        }
        ASSERT_TRUE(client.sendMail(message)) << exim.mainLog();
        // Exactly one of the three recipients is refused, and the mail still goes to the To and
        // the Cc recipient that remain.
        ASSERT_EQ(client.getRefusedRecipients().size(), 1);
        EXPECT_EQ(client.getRefusedRecipients().at(0).address, QStringLiteral("refused@example.org"));
        EXPECT_EQ(client.getRefusedRecipients().at(0).code, 550);
        client.quit();
        // quit() has read the server's goodbye, so 221 has taken the place of the reply to the
        // data.
        EXPECT_EQ(client.getResponseCode(), 221);
        EXPECT_EQ(recorder.errors, Errors{SmtpClient::ClientError});

        // Two recipients were accepted, so two files are expected. exim may deliver after it has
        // answered the client, hence the wait.
        ASSERT_TRUE(exim.waitForDeliveries(2, std::chrono::seconds(20))) << exim.mainLog();
        for (const std::string& file : exim.deliveredFiles()) {
            const QJsonObject mail = readMail(file);
            // The reader gives a list of pairs of name and address, and there is one sender.
            EXPECT_EQ(mail[QStringLiteral("from")].toArray(), QJsonArray({QJsonArray({sender.getName(), sender.getAddress()})}));
            EXPECT_EQ(mail[QStringLiteral("subject")].toString(), QString::fromUtf8("Störung"));
            // getMessageId() has no angle brackets, while the header field carries them.
            EXPECT_EQ(mail[QStringLiteral("message_id")].toString(), QStringLiteral("<") + message.getMessageId() + QStringLiteral(">"));
            EXPECT_FALSE(mail[QStringLiteral("date_iso")].toString().isEmpty());
            // The mail reader notes here what it finds wrong in the header fields, so an empty
            // object means that it parsed them without complaint.
            EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
            EXPECT_EQ(mail[QStringLiteral("structure")].toObject()[QStringLiteral("body")].toString(),
                      QString::fromUtf8("PV DET:Kühlung:ΔT\n.leading dot\n")) << "exim stores line ends as LF";
        }
        const std::string log = exim.mainLog();
        // In exim's main log "=>" marks a delivery. Both accepted recipients must have such a line
        // of their own.
        EXPECT_NE(log.find("=> good <good@example.org>"), std::string::npos) << log;
        EXPECT_NE(log.find("=> copy <copy@example.org>"), std::string::npos) << log;
        if (c.login) {
            // The A= field names the authenticator and the user, which shows that the chosen
            // method was used and not the other one.
            EXPECT_NE(log.find(c.method == SmtpClient::AuthPlain ? "A=plain:operator" : "A=login:operator"), std::string::npos) << log;
        }
        if (c.type != SmtpClient::TcpConnection) {
            // The X= field is there when the mail came in over TLS, so its presence proves the
            // encryption from the server's side.
            EXPECT_NE(log.find(" X=TLS"), std::string::npos) << log;
        }
        // The only complaint is the refused recipient.
        EXPECT_EQ(countOccurrences(exim.rejectLog(), "rejected"), 1) << exim.rejectLog();
        // Words that would show up in the log if the client broke off without QUIT or sent
        // commands before it was its turn.
        for (const char* complaint : {"unexpected disconnection", "protocol", "synchronization", "incomplete"})
            EXPECT_EQ(log.find(complaint), std::string::npos) << complaint << "\n" << log;
    }
}

} // namespace
