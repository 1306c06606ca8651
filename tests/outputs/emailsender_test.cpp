/*
 * Checks the alarm e-mail from the composed text to the copy a server stores. The composing test
 * calls EMailSender in this process; the mail tests write a settings file, run emailsenderprobe as
 * a child against a peer on this machine, and compare the probe's output with what the peer
 * recorded. SmtpServerProcess stores mails with their envelopes, ScriptedServer replays a fixed
 * dialogue and records the client's lines, and EximPeer is a real relay. A peer has to run before
 * the probe, because the settings need its port. Peers keep their files in the fixture's temporary
 * directory, so a loop that starts several must end each one and remove its folder first.
 */
#include "alarmstatusentry.h"
#include "emailsender.h"

#include "mimetext.h"

#include "eximpeer.h"
#include "localhostname.h"
#include "peers.h"
#include "ports.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QDateTime>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/wait.h>

using namespace PharoluxTest;
using Pharolux::AlarmStatusEntry;
using Pharolux::EMailSender;

namespace {

// The wording is spelled out here instead of being taken from EMailSender, so a change of the text
// there has to be made here as well. The names follow directly after the empty line at the end.
const char intro[] = "Hello,\n\nthe following PV(s) triggered an alarm:\n\n";
// Starts with a line break, which makes the empty line after the last name. Without names it adds
// to the two breaks that end the intro, so two empty lines stand between the intro and "Please".
const char closing[] = "\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                       "Your Alarm Notification Service\n";

// All entries get the same severity and status: the expected text is built from the names alone,
// so neither may show up in it.
std::vector<AlarmStatusEntry> entriesNamed(const std::vector<std::string>& names)
{
    std::vector<AlarmStatusEntry> entries;
    for (const auto& name : names)
        entries.emplace_back(name, "MAJOR", "HIHI_ALARM");
    return entries;
}

// The reference for every body check but the literal ones. Pass CR LF for a mail decoded as it was
// transferred; keep the default for composeMessageText and for the copies exim stores.
QString expectedBody(const std::vector<std::string>& names, const QString& lineEnd = QStringLiteral("\n"))
{
    QString body = QString::fromUtf8(intro);
    for (const auto& name : names)
        body += QString::fromStdString(name) + QStringLiteral("\n");
    body += QString::fromUtf8(closing);
    // Done last, so that the line breaks of intro and closing are exchanged together with those
    // after the names. QString does not search the inserted text again, so a line break becomes
    // one CR LF and no more. A name must not hold a line break itself.
    body.replace(QStringLiteral("\n"), lineEnd);
    return body;
}

// A valid date, near now, and an id on the domain expected.
void checkDateAndId(const QJsonObject& mail, const QString& domain)
{
    // Has to be a valid date before the next check means anything: secsTo gives 0 for an invalid
    // one, which would pass as "now". The ASSERT leaves only this function; the caller goes on
    // with its other checks.
    const QDateTime date = QDateTime::fromString(mail[QStringLiteral("date_iso")].toString(), Qt::ISODate);
    ASSERT_TRUE(date.isValid()) << mail[QStringLiteral("date")].toString().toStdString();
    // Allows two minutes either way. The difference is taken between points in time, whatever
    // offset they are written with, so the local offset needs the check of its own that follows.
    EXPECT_LE(std::abs(date.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_EQ(date.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    const QString id = mail[QStringLiteral("message_id")].toString();
    // The closing bracket is part of the comparison, so the domain has to match up to its end: an
    // id on a longer domain that merely starts the same way fails. What stands before the @ is
    // left open.
    EXPECT_TRUE(id.startsWith(QLatin1Char('<')) && id.endsWith(QStringLiteral("@") + domain + QStringLiteral(">"))) << id.toStdString();
}

TEST(EMailSender, ComposesTheBody)
{
    // No names, one name, names neither sorted nor unique, and names whose UTF-8 form has two and
    // three bytes for a character.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"DET:HV:Channel1:Voltage"},
        {"B", "A", "B"}, // the caller's order, duplicates kept
        {"DET:Kühlung:ΔT", "☢"},
    };
    // Composing needs no server: a sender built with the default settings.
    const EMailSender sender{Pharolux::MailServer()};
    for (const auto& names : cases)
        EXPECT_EQ(sender.composeMessageText(entriesNamed(names)), expectedBody(names));

    // The empty case once more, against a literal instead of expectedBody, so that a mistake in
    // the helper or its two constants cannot hide behind itself.
    EXPECT_EQ(sender.composeMessageText({}),
              QStringLiteral("Hello,\n\nthe following PV(s) triggered an alarm:\n\n\n"
                             "Please remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                             "Your Alarm Notification Service\n"));
}

using ProbeRun = ChildProcess::Outcome;

// The alarm e-mail end to end: the probe process sends through EMailSender
// with a settings file that points at the server.
class AlarmMail : public ::testing::Test
{
protected:
    // Settings lines in `more` come on top of the server, its port and the
    // two addresses.
    ProbeRun send(int port, const std::vector<std::string>& arguments, const std::string& more = "",
                  const std::string& to = "list@example.org")
    {
        // Written anew on each call, so several sends in one test may use different settings.
        // `more` lands in the section opened above it, so it has to consist of whole lines with
        // keys of that section.
        TempDir::writeFile(dir.file("pharolux.ini"),
                           "[ActiveMQConnectivity]\n"
                           "EMailNotificationServerName=127.0.0.1\n"
                           "EMailNotificationServerPort=" + std::to_string(port) + "\n"
                           "EMailNotificationFrom=daemon@example.org\n"
                           "EMailNotificationTo=" + to + "\n" + more);
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/emailsenderprobe"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess::Options options;
        // The probe is pointed at the file just written, and its XDG configuration directory lies
        // in the test's own folder, which keeps the configuration of the user who runs the tests
        // out of the result.
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        // Well above the 7 s pauses of the slow servers and the 30 s allowed for the storm, so
        // that those tests are decided by their own checks and not by this limit.
        return ChildProcess::run(argv, options, std::chrono::seconds(90));
    }

    // Sends, then checks what arrived: envelope, headers, structure and the
    // body text as a standard mail reader decodes it.
    void sendAndCheck(const std::vector<std::string>& names)
    {
        // The server ends with this function, but what it stored stays in the fixture's folder;
        // OnePv reads the file afterwards.
        SmtpServerProcess smtp(dir.file("mail"), {});
        std::vector<std::string> arguments;
        // The system limits the size of an argument list, so long lists go through a file with one
        // name per line: three names are passed as arguments, 5000 through names.txt.
        if (names.size() > 100) {
            std::string list;
            for (const auto& name : names)
                list += name + "\n";
            TempDir::writeFile(dir.file("names.txt"), list);
            arguments = {"--file", dir.file("names.txt")};
        } else {
            arguments = names;
        }

        const ProbeRun run = send(smtp.port(), arguments);
        // The status is the raw one from wait, hence the macros: a probe ended by a signal fails
        // here too. As in any helper, ASSERT returns from this function only and does not end the
        // calling test.
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
        // The whole output is compared, so an additional OWED line, printed when a recipient is
        // still to get the mail, would fail the check as well.
        EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
        EXPECT_EQ(run.err, "");

        // Needed before the first message is touched: envelope(0) and at(0) below rely on one
        // being there. The next check then rules out a second copy.
        ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
        ASSERT_EQ(smtp.messageFiles().size(), 1u);
        // The envelope is what the client said in MAIL FROM and RCPT TO, bare addresses without
        // display names. It is independent of the From and To headers, which are checked further
        // down.
        const QJsonObject envelope = smtp.envelope(0);
        EXPECT_EQ(envelope[QStringLiteral("mail_from")].toString(), QStringLiteral("daemon@example.org"));
        EXPECT_EQ(envelope[QStringLiteral("rcpt_tos")].toArray(), QJsonArray{QStringLiteral("list@example.org")});

        const QJsonObject mail = readMail(smtp.messageFiles().at(0));
        // Compares names and order, so a header that is added, dropped or moved fails here.
        EXPECT_EQ(mail[QStringLiteral("header_names")].toArray(),
                  QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject"), QStringLiteral("Date"),
                              QStringLiteral("Message-ID"), QStringLiteral("MIME-Version"), QStringLiteral("Content-Type"),
                              QStringLiteral("Content-Transfer-Encoding")}));
        // No client name is set by send, so the id is on the domain of the configured addresses.
        // With EMailNotificationClientName set it is on that name instead, as StartTlsWithLogin
        // expects.
        checkDateAndId(mail, QStringLiteral("example.org"));
        // Address headers come as a list of pairs, display name first and address second; here the
        // list has one pair.
        EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                  QJsonArray{QJsonArray({QStringLiteral("Alarm Notification Daemon"), QStringLiteral("daemon@example.org")})});
        EXPECT_EQ(mail[QStringLiteral("to")].toArray(),
                  QJsonArray{QJsonArray({QStringLiteral("Alarm Notification Mailing List"), QStringLiteral("list@example.org")})});
        EXPECT_EQ(mail[QStringLiteral("subject")].toString(), QStringLiteral("Detector Control System Alarm"));
        EXPECT_EQ(mail[QStringLiteral("mime_version")].toString(), QStringLiteral("1.0"));
        EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
        // Quoted-printable allows at most 76 characters in an encoded line; longer ones have to be
        // broken softly, which decoding undoes.
        EXPECT_LE(mail[QStringLiteral("longest_body_line")].toInt(), 76);
        // Lines in SMTP end with CR LF; a line feed on its own would not count as a line end.
        EXPECT_EQ(mail[QStringLiteral("bare_line_feeds")].toInt(), 0);

        // One text part, its line breaks CR LF once decoded.
        const QJsonObject text = mail[QStringLiteral("structure")].toObject();
        EXPECT_EQ(text[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
        EXPECT_EQ(text[QStringLiteral("charset")].toString(), QStringLiteral("UTF-8"));
        EXPECT_EQ(text[QStringLiteral("transfer_encoding")].toString(), QStringLiteral("quoted-printable"));
        EXPECT_TRUE(text[QStringLiteral("defects")].toArray().isEmpty());
        EXPECT_EQ(text[QStringLiteral("body_error")].toString(), QString());
        // Compared after decoding, so soft breaks and encoded bytes have to yield the names and
        // the text again exactly.
        EXPECT_EQ(text[QStringLiteral("body")].toString(), expectedBody(names, QStringLiteral("\r\n")));
    }

    // Holds the settings, the name lists and the servers' folders. GoogleTest builds a new fixture
    // for each test, so tests do not see each other's files, but the cases of a loop within one
    // test do.
    TempDir dir;
};

// The one test that compares the raw file instead of decoded parts. Its text is plain ASCII
// without "=", and its longest line has 72 characters, below the limit of 76, so quoted-printable
// leaves it as it is.
TEST_F(AlarmMail, OnePv)
{
    sendAndCheck({"DET:HV:Channel1:Voltage"});

    // The text as it arrived, to the byte; only date and id are read back.
    const std::string file = dir.file("mail/message-1.eml");
    // Date and id differ in each run and are put into the expected text from the mail itself. They
    // cannot make the comparison fail; checkDateAndId has judged them during sendAndCheck.
    const QJsonObject mail = readMail(file);
    const QString expected = QStringLiteral(
        "From: Alarm Notification Daemon <daemon@example.org>\r\n"
        "To: Alarm Notification Mailing List <list@example.org>\r\n"
        "Subject: Detector Control System Alarm\r\n"
        "Date: %1\r\n"
        "Message-ID: %2\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Hello,\r\n"
        "\r\n"
        "the following PV(s) triggered an alarm:\r\n"
        "\r\n"
        "DET:HV:Channel1:Voltage\r\n"
        "\r\n"
        "Please remember to acknowledge the alarms if you go solving the problem.\r\n"
        "\r\n"
        "\r\n"
        "Your Alarm Notification Service\r\n")
        .arg(mail[QStringLiteral("date")].toString(), mail[QStringLiteral("message_id")].toString());
    EXPECT_EQ(QString::fromStdString(TempDir::readFile(file)), expected);
}

TEST_F(AlarmMail, PvNamesOutsideAscii)
{
    // Each byte outside ASCII becomes "=" and two hex digits: the last character of the second
    // name has three bytes in UTF-8 and travels as nine characters, "=E2=98=A2". A soft break
    // within such a group would spoil the name.
    sendAndCheck({"DET:Kühlung:Außentemperatur", "ΔT:Strahlung:☢", "ÄÖÜ"});
}

// Many names; with dots in them some body lines start with ".", which the
// transfer must carry unharmed.
TEST_F(AlarmMail, FiveThousandPvs)
{
    // The names run from ".DET.CH0.Voltage" to ".DET.CH4999.Voltage". SMTP ends a mail with a line
    // that holds a single dot, so the client doubles a dot at the start of a line and the server
    // takes the extra one away.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(".DET.CH" + std::to_string(i) + ".Voltage");

    // An encoder may write a dot at the start of a line as "=2E", and then the transfer would have
    // no such line to carry. This makes sure first that the encoded text really has one, so that
    // the check below tests what it is meant to.
    MimeText body(EMailSender(Pharolux::MailServer()).composeMessageText(entriesNamed(names)));
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    ASSERT_TRUE(body.toString().contains(QStringLiteral("\r\n."))) << "no line starts with a dot";

    sendAndCheck(names);
}

// A storm: 100,000 PVs would make a mail of over a megabyte. A server that
// announces a SIZE of 200,000 bytes gets a mail within it that names as many
// as fit and says how many more stand.
TEST_F(AlarmMail, AStormStaysWithinTheSizeTheServerAnnounces)
{
    SmtpServerProcess::Options options;
    // With its CR LF a name takes 13 bytes ("det:storm:0") to 17 ("det:storm:99999"). So 200,000
    // bytes hold between about 11,700 and 15,400 of them, less the headers and the fixed text.
    options.sizeLimit = 200000;
    SmtpServerProcess smtp(dir.file("mail"), options);
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "det:storm:" + std::to_string(i) + "\n";
    TempDir::writeFile(dir.file("names.txt"), list);
    // The steady clock is not moved when the system time is set. The span covers the whole run of
    // the probe: reading the names, composing and sending.
    const auto began = std::chrono::steady_clock::now();
    const ProbeRun run = send(smtp.port(), {"--file", dir.file("names.txt")});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Ends right before the number, so that the rest of the output starts with the count of names
    // listed. The ASSERT on it has to come first, as the substr after it needs an output at least
    // that long.
    const std::string prefix = "Sending alarm notification by e-mail!\nRETURNED Delivered\nLISTED ";
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    // Reads digits up to the first other character, so " of 100000" after the number does no harm;
    // it is checked separately.
    const long listed = std::stol(run.out.substr(prefix.size()));
    // The bounds lie loosely around what fits. They catch a mail that drops far more names than
    // the limit calls for, without depending on the exact length of headers and text.
    EXPECT_GT(listed, 5000);
    EXPECT_LT(listed, 20000);
    EXPECT_NE(run.out.find(" of 100000\n"), std::string::npos) << run.out;
    EXPECT_LT(took, std::chrono::seconds(30));

    ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
    EXPECT_LE(TempDir::readFile(smtp.messageFiles().at(0)).size(), 200000u);
    const QString body = readMail(smtp.messageFiles().at(0))["structure"].toObject()["body"].toString();
    // The number in the text has to complement the one the probe reported: with 12,000 names
    // listed the mail has to speak of 88,000 more.
    EXPECT_NE(body.indexOf(QStringLiteral("... and %1 more PV(s) in alarm, not named here so that this mail stays "
                                          "small enough to be delivered.")
                               .arg(100000 - listed)),
              -1);
    // Counts the names really present in the mail, so the reported number is checked against the
    // text and not only against itself.
    EXPECT_EQ(body.count(QStringLiteral("det:storm:")), listed);
}

TEST_F(AlarmMail, RefusedRecipientIsReported)
{
    SmtpServerProcess::Options options;
    // The only recipient is refused, so nobody can get the mail. A 5xx reply is final in SMTP,
    // hence Permanent, and the server's reply is passed on word for word.
    options.refuse = {"list@example.org"};
    SmtpServerProcess smtp(dir.file("mail"), options);
    const ProbeRun run = send(smtp.port(), {"DET:PV"});
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Permanent\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while sending the e-mail.\n"
                       "Server response: 550 5.1.1 <list@example.org>: Recipient address rejected\n");
    EXPECT_TRUE(smtp.messageFiles().empty());
}

// No server at all: the report says so instead of showing a reply code.
TEST_F(AlarmMail, UnreachableServerIsReported)
{
    // Nobody listens on this port, so the connection is refused. That may pass, hence Transient,
    // and the system's reason stands where the server's reply would be.
    const ProbeRun run = send(freePort(), {"DET:PV"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Transient\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while connecting to the SMTP server.\n"
                       "Server response: none (Connection refused)\n");
}

// A server that never greets is waited for as long as RFC 5321 asks (5 min);
// with the waits cut short for the test, the report names what was missing.
TEST_F(AlarmMail, SilentServerIsReported)
{
    // An empty script: the connection is taken, but no greeting is sent. The wait is given to the
    // probe in milliseconds and reported in seconds, 1500 as 1.5 s.
    ScriptedServer silent(QJsonArray{});
    const ProbeRun run = send(silent.port(), {"--longest-wait", "1500", "DET:PV"});
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Transient\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while connecting to the SMTP server.\n"
                       "Server response: none (the greeting did not come within 1.5 s)\n");
}

// One step of a ScriptedServer dialogue as a JSON array, the kind first: step("read") gives
// ["read"], and step("send", "250 ok\r\n") adds the text as second element. The text needs its own
// line end.
QJsonArray step(const char* kind, const char* text = nullptr)
{
    QJsonArray out{QString::fromUtf8(kind)};
    if (text)
        out.append(QString::fromUtf8(text));
    return out;
}

// A step that waits, with the time as a number: pause(7000) gives ["sleep", 7000]. Zero is used
// too, for a dialogue without a wait at that place.
QJsonArray pause(int ms) { return QJsonArray{QStringLiteral("sleep"), ms}; }

// A dialogue with one recipient that the server takes; `greeting` and
// `endOfData` are its pauses (ms) before the greeting and before the reply
// to the end of the data.
QJsonArray slowDialogue(int greeting, int endOfData)
{
    // The replies are tied to the client's lines by position only: the reads stand for EHLO, MAIL,
    // RCPT, DATA and QUIT, and "readdata" for the text of the mail. With a second recipient every
    // later reply would answer the wrong command. The 250 to EHLO names no extensions, so the
    // client has none to use.
    return QJsonArray{pause(greeting), step("send", "220 scripted ESMTP\r\n"), step("read"), step("send", "250 ok\r\n"),
                      step("read"), step("send", "250 sender ok\r\n"), step("read"), step("send", "250 recipient ok\r\n"),
                      step("read"), step("send", "354 go on\r\n"), step("readdata"), pause(endOfData),
                      step("send", "250 queued\r\n"), step("read"), step("send", "221 bye\r\n")};
}

// Counts whole lines, line end included, so ".\r\n" finds the end of the data but no line of text
// that only starts with a dot.
std::size_t countLines(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A relay that pauses 7 s before it greets (against spam), or that checks a
// mail for 7 s before it answers the end of the data, gets the mail once:
// the client waits, the attempt counts as delivered and is not repeated.
TEST_F(AlarmMail, SlowRepliesAreWaitedFor)
{
    for (const auto& pauses : {std::pair<int, int>{7000, 0}, std::pair<int, int>{0, 7000}}) {
        SCOPED_TRACE(pauses.first ? "greeting" : "end of the data");
        ScriptedServer relay(slowDialogue(pauses.first, pauses.second));
        const auto before = std::chrono::steady_clock::now();
        const ProbeRun run = send(relay.port(), {"DET:PV"});
        // A lower bound: it proves that the probe sat through the pause instead of giving up early
        // or reporting success before the reply came.
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(7));
        EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> received = relay.received();
        // One DATA and one closing dot mean that the text was handed over once. QUIT as the last
        // line shows that the client ended the dialogue itself after the late reply.
        EXPECT_EQ(countLines(received, "DATA\r\n"), 1u);
        EXPECT_EQ(countLines(received, ".\r\n"), 1u);
        EXPECT_EQ(received.back(), "QUIT\r\n");
    }
}

// The same with a real server (aiosmtpd) that stores the mail and answers
// 7 s later: one copy arrives, and the attempt is delivered.
TEST_F(AlarmMail, AReplyToTheEndOfTheDataAfterSevenSecondsIsOneCopy)
{
    SmtpServerProcess::Options options;
    options.dataDelaySeconds = 7;
    SmtpServerProcess smtp(dir.file("mail"), options);
    const ProbeRun run = send(smtp.port(), {"DET:PV"});
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "");
    // Can be read without waiting: the probe returned only after the server's reply, and the
    // server stores the mail before it replies.
    EXPECT_EQ(smtp.messageFiles().size(), 1u);
}

// A reply slipped in after the 220 to STARTTLS, in plain text, ends the
// dialogue before the handshake: a passing fault, said so.
TEST_F(AlarmMail, PlainTextAfterTheReplyToStartTlsIsAFault)
{
    // The 220 and the line after it go out in a single send, so that the surplus text is there
    // before the client could start the handshake.
    ScriptedServer relay(QJsonArray{step("send", "220 scripted ESMTP\r\n"), step("read"),
                                    step("send", "250-scripted\r\n250 STARTTLS\r\n"), step("read"),
                                    step("send", "220 go ahead\r\n250 injected\r\n")});
    const ProbeRun run = send(relay.port(), {"DET:PV"}, "EMailNotificationServerSecurity=STARTTLS\n");
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Transient\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while connecting to the SMTP server.\n"
                       "Server response: 220 go ahead (the server sent more after its 220 to STARTTLS, before the TLS "
                       "handshake; nothing more is read from this connection)\n");
    const std::vector<std::string> received = relay.received();
    // STARTTLS is the last line the server got: neither the sender, a recipient nor even QUIT
    // followed it in clear.
    EXPECT_EQ(received.back(), "STARTTLS\r\n");
}

// One set-up of the server with everything expected from it. `out` and `err` are the probe's
// complete texts over all its attempts.
struct RecipientCase
{
    const char* name;
    std::string to;
    std::vector<std::string> refuse;
    // An address and how many times it is refused for now before the server takes it: with 2, the
    // first attempt and the first repeat fail and the second repeat succeeds.
    std::vector<std::pair<std::string, int>> defer;
    std::string out;
    std::string err;
    std::vector<std::vector<std::string>> envelopes; // the recipients of each mail that arrived
};

// The common start of the reports about single recipients; the address and "for now" or "for good"
// with the server's reply follow.
const char alarmSubject[] = "The SMTP server refused the e-mail \"Detector Control System Alarm\" for ";

// Recipient by recipient: those refused for now are owed the mail and get it
// alone later (the probe sends what is owed as the mail channel does), those
// refused for good are told once and never asked again; in the end every
// address that can have the mail has exactly one copy.
TEST_F(AlarmMail, EachRecipientGetsOneCopyInTheEnd)
{
    const std::string busy = "450 4.2.1 <second@example.org>: Mailbox busy, try again later";
    const std::string gone = "550 5.1.1 <third@example.org>: Recipient address rejected";
    // In the first case the second recipient is put off twice. Attempt one delivers to the other
    // two and owes it the mail, attempt two is Transient, attempt three delivers, which makes two
    // mails in all. A refusal is told in a line of its own while the recipients fare differently;
    // once the refused one is the only one left, the ordinary failure report appears instead.
    const std::vector<RecipientCase> cases = {
        {"one of three refused for now, twice", "first@example.org,second@example.org,third@example.org", {},
         {{"second@example.org", 2}},
         "Sending alarm notification by e-mail!\nRETURNED Delivered\nOWED second@example.org\n"
         "Sending e-mail: Detector Control System Alarm\nRETURNED Transient\n"
         "Sending e-mail: Detector Control System Alarm\nRETURNED Delivered\n",
         alarmSubject + std::string("second@example.org for now, trying again later: ") + busy + "\n"
             "Exception in e-mail sending procedure: An error occured while sending the e-mail.\nServer response: " + busy + "\n",
         {{"first@example.org", "third@example.org"}, {"second@example.org"}}},
        {"one refused for good, one for now", "first@example.org,second@example.org,third@example.org",
         {"third@example.org"}, {{"second@example.org", 1}},
         "Sending alarm notification by e-mail!\nRETURNED Delivered\nOWED second@example.org\n"
         "Sending e-mail: Detector Control System Alarm\nRETURNED Delivered\n",
         alarmSubject + std::string("second@example.org for now, trying again later: ") + busy + "\n" + alarmSubject
             + "third@example.org for good, not sending it there again: " + gone + "\n",
         {{"first@example.org"}, {"second@example.org"}}},
        {"none took it: one for good, one for now", "second@example.org,third@example.org", {"third@example.org"},
         {{"second@example.org", 1}},
         "Sending alarm notification by e-mail!\nRETURNED Transient\nOWED second@example.org\n"
         "Sending e-mail: Detector Control System Alarm\nRETURNED Delivered\n",
         alarmSubject + std::string("second@example.org for now, trying again later: ") + busy + "\n" + alarmSubject
             + "third@example.org for good, not sending it there again: " + gone + "\n",
         {{"second@example.org"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServerProcess::Options options;
        options.refuse = c.refuse;
        options.defer = c.defer;
        // Held by pointer so that it can be ended before its folder is removed at the end of the
        // pass.
        auto smtp = std::make_unique<SmtpServerProcess>(dir.file("mail"), options);
        // Up to three repeats, one more than the longest case needs. The exact output then also
        // shows that the probe stops as soon as nothing is owed.
        const ProbeRun run = send(smtp->port(), {"--resend", "3", "DET:PV"}, "", c.to);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Has to hold before the loop, which reads an envelope and a file for each expected mail.
        ASSERT_EQ(smtp->messageFiles().size(), c.envelopes.size());
        for (std::size_t i = 0; i < c.envelopes.size(); ++i) {
            SCOPED_TRACE(i);
            QJsonArray expected;
            for (const std::string& address : c.envelopes[i])
                expected.append(QString::fromStdString(address));
            EXPECT_EQ(smtp->envelope(i)[QStringLiteral("rcpt_tos")].toArray(), expected);
            // The same subject and text each time; a mail sent again is addressed to those it goes to.
            const QJsonObject mail = readMail(smtp->messageFiles()[i]);
            EXPECT_EQ(mail[QStringLiteral("subject")].toString(), QStringLiteral("Detector Control System Alarm"));
            EXPECT_EQ(mail[QStringLiteral("structure")].toObject()[QStringLiteral("body")].toString(),
                      expectedBody({"DET:PV"}, QStringLiteral("\r\n")));
            // The first mail to arrive is left out, as it may be the original one, whose To header
            // names the whole configured list and not just those who took it.
            if (i > 0) {
                QJsonArray to;
                for (const std::string& address : c.envelopes[i])
                    to.append(QJsonArray({QStringLiteral("Alarm Notification Mailing List"), QString::fromStdString(address)}));
                EXPECT_EQ(mail[QStringLiteral("to")].toArray(), to);
            }
        }
        // The server has to be gone before its folder is. The next case uses the same folder and
        // counts messages from zero, so files left behind would be taken for its own.
        smtp.reset();
        QDir(QString::fromStdString(dir.file("mail"))).removeRecursively();
    }
}


// The alarm e-mail through a real relay (exim), in its three set-ups. Each
// delivered copy is judged by Python's email package.
class AlarmMailThroughExim : public AlarmMail
{
protected:
    static void SetUpTestSuite()
    {
        // Made once for all tests of the suite. GoogleTest calls this before the first test's
        // fixture exists, hence static pointers instead of members.
        certificateDir = new TempDir;
        certificates = new TestCertificates(makeTestCertificates(*certificateDir));
    }
    static void TearDownTestSuite()
    {
        // The certificates go before the directory that holds their files. No exim is left by
        // then, as each test owns the one it started.
        delete certificates;
        delete certificateDir;
    }

    // Every mode gets the certificate and the password; the mode decides on their use. The folder
    // is the same on each call, so only one exim may run at a time within a test.
    std::unique_ptr<EximPeer> startExim(EximPeer::Mode mode, bool offerPlain = true)
    {
        EximPeer::Options options;
        options.mode = mode;
        options.certificate = certificates->serverCertificate;
        options.key = certificates->serverKey;
        options.password = password;
        options.offerPlain = offerPlain;
        return std::make_unique<EximPeer>(dir.file("exim"), options);
    }

public:
    // The settings of a login over TLS that trusts the test authority.
    std::string secure(const char* security, const std::string& more = "")
    {
        // Public because the lambdas in FailuresAreReported call it through a reference to this
        // class: a test body belongs to a derived class, and C++ does not let that reach a
        // protected member through a base reference. `more` follows on a new line and needs its
        // own line ends.
        return std::string("EMailNotificationServerSecurity=") + security + "\n"
            + "EMailNotificationServerUsername=operator\n"
            + "EMailNotificationServerPassword=" + password + "\n"
            + "EMailNotificationCACertificates=" + certificates->caCertificate + "\n" + more;
    }

protected:
    // Every delivered copy: headers valid and as written, the PV names intact.
    void checkDelivered(EximPeer& exim, const std::vector<std::string>& names, const QJsonArray& to, const QString& idDomain)
    {
        // Without a delivered file the loop checks nothing and passes, so a caller has to wait for
        // the number of deliveries it expects before calling this.
        for (const std::string& file : exim.deliveredFiles()) {
            SCOPED_TRACE(file);
            const QJsonObject mail = readMail(file);
            EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                      QJsonArray{QJsonArray({QStringLiteral("Alarm Notification Daemon"), QStringLiteral("daemon@example.org")})});
            // The header as the client wrote it, not the recipient of this copy: each copy shows
            // the whole list.
            EXPECT_EQ(mail[QStringLiteral("to")].toArray(), to);
            EXPECT_EQ(mail[QStringLiteral("subject")].toString(), QStringLiteral("Detector Control System Alarm"));
            EXPECT_EQ(mail[QStringLiteral("mime_version")].toString(), QStringLiteral("1.0"));
            checkDateAndId(mail, idDomain);
            EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
            const QJsonObject text = mail[QStringLiteral("structure")].toObject();
            EXPECT_EQ(text[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
            EXPECT_EQ(text[QStringLiteral("charset")].toString(), QStringLiteral("UTF-8"));
            EXPECT_TRUE(text[QStringLiteral("defects")].toArray().isEmpty());
            // exim keeps messages with LF line ends.
            EXPECT_EQ(text[QStringLiteral("body")].toString(), expectedBody(names));
        }
    }

    // Looks through both of the probe's streams, as a failed login or handshake is reported with
    // details of the connection.
    static void expectNoPassword(const ProbeRun& run)
    {
        EXPECT_EQ(run.out.find(password), std::string::npos);
        EXPECT_EQ(run.err.find(password), std::string::npos);
    }

    // Shared by both sides: startExim gives it to the relay and secure() writes it into the
    // settings. The wrong-password case replaces its first occurrence in those settings, so it
    // must not be a part of any text before it there.
    static constexpr const char* password = "Alarm-Pass.42";
    static TempDir* certificateDir;
    static TestCertificates* certificates;
};

// Null until SetUpTestSuite has run, so startExim and secure() can be used from within the suite's
// tests only, not while static objects are set up.
TempDir* AlarmMailThroughExim::certificateDir = nullptr;
TestCertificates* AlarmMailThroughExim::certificates = nullptr;

// The To header as readMail gives it: each address in the order of the settings, paired with the
// same display name.
QJsonArray listed(std::initializer_list<const char*> addresses)
{
    QJsonArray out;
    for (const char* address : addresses)
        out.append(QJsonArray({QStringLiteral("Alarm Notification Mailing List"), QString::fromUtf8(address)}));
    return out;
}

// Covers what a relay could damage on the way: bytes outside ASCII, which travel encoded, and a
// dot at the start of a line, which SMTP doubles and the receiver has to undo.
const std::vector<std::string> pvNames = {"DET:Kühlung:Außentemperatur", "ΔT:Strahlung:☢", ".DET.leading.dot"};

// Plain relay: every listed address gets the mail, a refused one is reported
// and does not stop the others, an unusable entry is left out.
TEST_F(AlarmMailThroughExim, PlainRelayToSeveralRecipients)
{
    // The list has five entries: blanks around an address are dropped, the empty entry is passed
    // over in silence, and the last one is reported as unusable. Of the three addresses left the
    // relay refuses one, which leaves the two deliveries waited for below.
    auto exim = startExim(EximPeer::Mode::PlainRelay);
    const ProbeRun run = send(exim->port(), pvNames, "",
                              "list@example.org, refused@example.org ,second@example.org,, not an address");
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "Ignoring the unusable recipient address \"not an address\" in EMailNotificationTo.\n"
                       "The SMTP server refused the e-mail \"Detector Control System Alarm\" for refused@example.org for good, "
                       "not sending it there again: 550 5.1.1 no such user here\n");

    ASSERT_TRUE(exim->waitForDeliveries(2, std::chrono::seconds(20))) << exim->mainLog();
    // The refused address still stands in the To header, as the header shows the configured list
    // and not the relay's answers.
    checkDelivered(*exim, pvNames, listed({"list@example.org", "refused@example.org", "second@example.org"}),
                   QStringLiteral("example.org"));
    const std::string log = exim->mainLog();
    // In exim's log "=>" marks a delivery. Both lines together show that the refusal between the
    // two addresses did not keep the later one from its copy.
    EXPECT_NE(log.find("=> list <list@example.org>"), std::string::npos) << log;
    EXPECT_NE(log.find("=> second <second@example.org>"), std::string::npos) << log;
    // The machine's own name in EHLO, or its address literal where it has none.
    const QString qualified = LocalHostName::fullyQualified();
    const std::string helo = qualified.isEmpty() ? "[127.0.0.1]" : qualified.toStdString();
    // exim puts the EHLO name in parentheses when it has not verified it against the address of
    // the client.
    EXPECT_NE(log.find("H=(" + helo + ") [127.0.0.1]"), std::string::npos) << log;
}

// STARTTLS with a login (PLAIN where offered), the site's authority trusted
// through the settings, and a host name of the settings in EHLO and in the
// Message-ID.
TEST_F(AlarmMailThroughExim, StartTlsWithLogin)
{
    auto exim = startExim(EximPeer::Mode::StartTls);
    const ProbeRun run = send(exim->port(), pvNames, secure("STARTTLS", "EMailNotificationClientName=alarms.example.org\n"));
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "");
    expectNoPassword(run);
    ASSERT_TRUE(exim->waitForDeliveries(1, std::chrono::seconds(20))) << exim->mainLog();
    checkDelivered(*exim, pvNames, listed({"list@example.org"}), QStringLiteral("alarms.example.org"));
    const std::string log = exim->mainLog();
    // The log's own account of the session: "esmtpsa" stands for ESMTP with TLS (s) and a login
    // (a), so the mail did not pass in clear or without the login.
    EXPECT_NE(log.find("H=(alarms.example.org) [127.0.0.1] P=esmtpsa X=TLS"), std::string::npos) << log;
    EXPECT_NE(log.find("A=plain:operator"), std::string::npos) << log;
}

// Implicit TLS to a relay that offers AUTH LOGIN only.
TEST_F(AlarmMailThroughExim, ImplicitTlsWithLoginOnly)
{
    // With PLAIN not offered the client has to fall back on LOGIN, which the last check reads from
    // the log.
    auto exim = startExim(EximPeer::Mode::ImplicitTls, false);
    const ProbeRun run = send(exim->port(), pvNames, secure("TLS"));
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "");
    expectNoPassword(run);
    ASSERT_TRUE(exim->waitForDeliveries(1, std::chrono::seconds(20))) << exim->mainLog();
    checkDelivered(*exim, pvNames, listed({"list@example.org"}), QStringLiteral("example.org"));
    EXPECT_NE(exim->mainLog().find("A=login:operator"), std::string::npos) << exim->mainLog();
}

// One way to fail, with the relay's mode, the settings added to the usual ones, and the outcome
// the probe has to print.
struct FailureCase
{
    const char* name;
    EximPeer::Mode mode;
    // A function, because the settings need the password and the certificate paths of the running
    // suite; it gets the fixture to call secure() on.
    std::function<std::string(AlarmMailThroughExim&)> settings;
    std::string to;
    const char* outcome;
    // Pieces instead of the whole report, since the words between them come from the TLS library
    // and may differ between systems.
    std::vector<std::string> errorParts; // in this order in the report
};

// What cannot be delivered is reported with its reason, as worth another try
// or not, and nothing arrives.
TEST_F(AlarmMailThroughExim, FailuresAreReported)
{
    using Self = AlarmMailThroughExim;
    // A 4xx reply or a failed handshake counts as Transient, a 5xx reply as Permanent. The two
    // untrusted certificates differ in the reply shown: with STARTTLS the server has already said
    // 220, while with implicit TLS the handshake comes before any greeting, so there is none.
    const std::vector<FailureCase> cases = {
        {"certificate of an untrusted authority", EximPeer::Mode::StartTls,
         [](Self&) { return std::string("EMailNotificationServerSecurity=STARTTLS\n"); }, "list@example.org", "Transient",
         {"An error occured while connecting to the SMTP server.\nServer response: 220 ",
          "(TLS handshake with 127.0.0.1 failed: ", "certificate"}},
        {"implicit TLS, untrusted authority", EximPeer::Mode::ImplicitTls,
         [](Self&) { return std::string("EMailNotificationServerSecurity=TLS\n"); }, "list@example.org", "Transient",
         {"Server response: none (TLS handshake with 127.0.0.1 failed: "}},
        {"wrong password", EximPeer::Mode::StartTls,
         [](Self& self) {
             // Starts from settings that work and exchanges the password alone, so the login can
             // fail for no other reason.
             std::string settings = self.secure("STARTTLS");
             settings.replace(settings.find(password), std::strlen(password), "wrong");
             return settings;
         },
         "list@example.org", "Permanent",
         {"An error occured while logging in to the SMTP server.\nServer response: 535 Incorrect authentication data"}},
        {"no login where the relay wants one", EximPeer::Mode::StartTls,
         [](Self&) { return "EMailNotificationServerSecurity=STARTTLS\nEMailNotificationCACertificates=" + certificates->caCertificate + "\n"; },
         "list@example.org", "Permanent",
         {"An error occured while sending the e-mail.\nServer response: 550 5.7.0 authentication required"}},
        {"a host name that is not qualified", EximPeer::Mode::PlainRelay,
         [](Self&) { return std::string("EMailNotificationClientName=localhost\n"); }, "list@example.org", "Permanent",
         {"An error occured while connecting to the SMTP server.\nServer response: 550 a fully qualified host name or an address literal is required"}},
        {"every recipient refused for good", EximPeer::Mode::PlainRelay, [](Self&) { return std::string(); },
         "refused@example.org,refused2@example.org", "Permanent",
         {"Server response: 550 5.1.1 no such user here\nRefused recipients:\n  refused@example.org: 550 5.1.1 no such user here\n"
          "  refused2@example.org: 550 5.1.1 no such user here\n"}},
        {"every recipient refused for now", EximPeer::Mode::PlainRelay, [](Self&) { return std::string(); },
         "busy@example.org", "Transient", {"Server response: 451 4.2.1 mailbox busy, try later\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exim = startExim(c.mode);
        const ProbeRun run = send(exim->port(), {"DET:PV"}, c.settings(*this), c.to);
        // No OWED line in any case, not even for the busy recipient: where all recipients share
        // one verdict it is the verdict on the whole mail.
        EXPECT_EQ(run.out, std::string("Sending alarm notification by e-mail!\nRETURNED ") + c.outcome + "\n");
        EXPECT_EQ(run.err.rfind("Exception in e-mail sending procedure: ", 0), 0u) << run.err;
        std::size_t at = 0;
        for (const std::string& part : c.errorParts) {
            // Each search starts where the former part was found, which enforces the order. Once a
            // part is missing the position is npos, so the parts after it are reported as missing
            // too; the first message is the one to read.
            at = run.err.find(part, at);
            EXPECT_NE(at, std::string::npos) << "missing: " << part << "\nin: " << run.err;
        }
        expectNoPassword(run);
        EXPECT_TRUE(exim->deliveredFiles().empty());
        // exim has to end before its folder is removed, and the next case needs the folder empty:
        // deliveredFiles would otherwise find what an earlier relay left.
        exim.reset();
        QDir(QString::fromStdString(dir.file("exim"))).removeRecursively();
    }
}

// A notice that names its recipients goes to those alone, each of them
// checked as the configured ones are.
TEST_F(AlarmMail, ANoticeGoesToTheRecipientsItNames)
{
    // One server for both sends, so that its count of messages at the end covers them together.
    auto smtp = std::make_unique<SmtpServerProcess>(dir.file("mail"), SmtpServerProcess::Options());
    // The settings written by send still name the usual list as recipient. Its absence from the
    // envelope below shows that the notice's own recipients replace the configured ones instead of
    // adding to them.
    ProbeRun run = send(smtp->port(), {"--notice-to", "second@example.org,not an address,third@example.org", "DET:PV"});
    EXPECT_EQ(run.out, "Sending e-mail: Test notice\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "Ignoring the unusable recipient address \"not an address\" of the e-mail.\n");
    ASSERT_TRUE(smtp->waitForMessages(1, std::chrono::seconds(20)));
    EXPECT_EQ(smtp->envelope(0)[QStringLiteral("rcpt_tos")].toArray(),
              QJsonArray({QStringLiteral("second@example.org"), QStringLiteral("third@example.org")}));
    EXPECT_EQ(readMail(smtp->messageFiles()[0])[QStringLiteral("subject")].toString(), QStringLiteral("Test notice"));

    // No entry is usable here, the second because of its angle brackets. The notice then fails for
    // good; it does not fall back on the configured list.
    run = send(smtp->port(), {"--notice-to", "not an address,<x@example.org>", "DET:PV"});
    EXPECT_EQ(run.out, "Sending e-mail: Test notice\nRETURNED Permanent\n");
    EXPECT_EQ(run.err, "Ignoring the unusable recipient address \"not an address\" of the e-mail.\n"
                       "Ignoring the unusable recipient address \"<x@example.org>\" of the e-mail.\n"
                       "Exception in e-mail sending procedure: No usable recipient address among those the e-mail "
                       "names: not an address, <x@example.org>\n");
    // Still the one mail of the first send: the second notice brought nothing to the server.
    EXPECT_EQ(smtp->messageFiles().size(), 1u);
}

// Nobody took the mail, one recipient for good and one for now: only the
// latter is owed it.
TEST_F(AlarmMailThroughExim, OneRefusalForGoodAndOneForNow)
{
    auto exim = startExim(EximPeer::Mode::PlainRelay);
    const ProbeRun run = send(exim->port(), {"DET:PV"}, "", "refused@example.org,busy@example.org");
    // Transient although one refusal is final: a single recipient worth another try keeps the mail
    // alive. Compare the cases in FailuresAreReported where all are refused alike and no OWED line
    // appears.
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Transient\nOWED busy@example.org\n");
    EXPECT_EQ(run.err, "The SMTP server refused the e-mail \"Detector Control System Alarm\" for refused@example.org for "
                       "good, not sending it there again: 550 5.1.1 no such user here\n"
                       "The SMTP server refused the e-mail \"Detector Control System Alarm\" for busy@example.org for "
                       "now, trying again later: 451 4.2.1 mailbox busy, try later\n");
    EXPECT_TRUE(exim->deliveredFiles().empty());
}

// A failure of the server's own after the recipients (here at DATA, for now)
// leaves the mail owed to all but the recipient it refused for good.
TEST_F(AlarmMail, AFailureAfterARefusalForGoodOwesTheOthers)
{
    // The three replies to RCPT answer the addresses in the order of the settings: the first is
    // refused for good, the other two are taken. The 451 then answers DATA, so no text is
    // transferred and nobody has the mail yet.
    ScriptedServer relay(QJsonArray{step("send", "220 scripted ESMTP\r\n"), step("read"), step("send", "250 ok\r\n"),
                                    step("read"), step("send", "250 sender ok\r\n"),
                                    step("read"), step("send", "550 5.1.1 no such user\r\n"),
                                    step("read"), step("send", "250 recipient ok\r\n"),
                                    step("read"), step("send", "250 recipient ok\r\n"),
                                    step("read"), step("send", "451 4.3.0 try again later\r\n")});
    const ProbeRun run = send(relay.port(), {"DET:PV"}, "", "gone@example.org,first@example.org,second@example.org");
    // Both recipients that were accepted are owed the mail, since their 250 was only a promise
    // until the data is taken.
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Transient\nOWED first@example.org second@example.org\n");
    EXPECT_EQ(run.err, "The SMTP server refused the e-mail \"Detector Control System Alarm\" for gone@example.org for good, "
                       "not sending it there again: 550 5.1.1 no such user\n"
                       "Exception in e-mail sending procedure: An error occured while sending the e-mail.\n"
                       "Server response: 451 4.3.0 try again later\n");
}

// Settings that cannot work are reported, without any connection.
TEST_F(AlarmMail, SettingsThatCannotWork)
{
    // `settings` comes after the port and the two addresses, and `report` is the text after the
    // usual start of a failure report.
    struct Case
    {
        std::string settings;
        std::string from;
        std::string to;
        const char* report;
    };
    // The first case needs a server that is not this machine, as a password may go in clear to a
    // local one; names under .invalid never resolve. Had a connection been tried in any case, the
    // report would name a failure to connect, and the outcome would be Transient as in
    // UnreachableServerIsReported.
    const std::vector<Case> cases = {
        {"EMailNotificationServerUsername=operator\nEMailNotificationServerPassword=secret-word\n"
         "EMailNotificationServerName=mail.invalid\n",
         "daemon@example.org", "list@example.org",
         "The SMTP password is not sent over an unencrypted connection; set EMailNotificationServerSecurity to STARTTLS or TLS."},
        {"EMailNotificationServerSecurity=TLS\nEMailNotificationCACertificates=/nonexistent/ca.pem\n", "daemon@example.org",
         "list@example.org", "No certificate could be read from \"/nonexistent/ca.pem\" (EMailNotificationCACertificates)."},
        {"", "daemon@example.org", " , ,", "No recipient address in EMailNotificationTo."},
        {"", "daemon at example.org", "list@example.org",
         "The sender address \"daemon at example.org\" (EMailNotificationFrom) cannot be used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        TempDir::writeFile(dir.file("pharolux.ini"),
                           "[ActiveMQConnectivity]\n"
                           "EMailNotificationServerPort=" + std::to_string(freePort()) + "\n"
                           "EMailNotificationFrom=" + c.from + "\n"
                           "EMailNotificationTo=" + c.to + "\n" + c.settings);
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        const ProbeRun run = ChildProcess::run({PHAROLUX_TEST_BIN_DIR "/emailsenderprobe", "DET:PV"}, options, std::chrono::seconds(60));
        // Permanent, since repeating the attempt cannot help until somebody changes the settings.
        EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Permanent\n");
        EXPECT_EQ(run.err, std::string("Exception in e-mail sending procedure: ") + c.report + "\n");
        EXPECT_EQ(run.err.find("secret-word"), std::string::npos);
    }
}

// A password may go in clear to this machine's own relay.
TEST_F(AlarmMail, LoginWithoutTlsOnlyOnThisMachine)
{
    // With a user and a password set, the server has a login to check; the settings below give the
    // same pair and ask for no TLS.
    SmtpServerProcess::Options options;
    options.user = "operator";
    options.password = "secret-word";
    SmtpServerProcess smtp(dir.file("mail"), options);
    const ProbeRun run = send(smtp.port(), {"DET:PV"}, "EMailNotificationServerUsername=operator\nEMailNotificationServerPassword=secret-word\n");
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED Delivered\n");
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
    // The server records who logged in. Delivery alone would not show that the client used the
    // login.
    EXPECT_EQ(smtp.envelope(0)[QStringLiteral("login")].toString(), QStringLiteral("operator"));
}

} // namespace
