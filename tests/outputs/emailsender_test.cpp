#include "alarmstatusentry.h"
#include "emailsender.h"

#include "mimetext.h"

#include "peers.h"
#include "ports.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <sys/wait.h>

using namespace PharoluxTest;
using Pharolux::AlarmStatusEntry;
using Pharolux::EMailSender;

namespace {

const char intro[] = "Hello,\n\nthe following PV(s) triggered an alarm:\n\n";
const char closing[] = "\nPlease remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                       "Your Alarm Notification Service\n";

std::vector<AlarmStatusEntry> entriesNamed(const std::vector<std::string>& names)
{
    std::vector<AlarmStatusEntry> entries;
    for (const auto& name : names)
        entries.emplace_back(name, "MAJOR", "HIHI_ALARM");
    return entries;
}

QString expectedBody(const std::vector<std::string>& names)
{
    QString body = QString::fromUtf8(intro);
    for (const auto& name : names)
        body += QString::fromStdString(name) + QStringLiteral("\n");
    return body + QString::fromUtf8(closing);
}

TEST(EMailSender, ComposesTheBody)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"DET:HV:Channel1:Voltage"},
        {"B", "A", "B"}, // the caller's order, duplicates kept
        {"DET:Kühlung:ΔT", "☢"},
    };
    for (const auto& names : cases)
        EXPECT_EQ(EMailSender::instance()->composeMessageText(entriesNamed(names)), expectedBody(names));

    EXPECT_EQ(EMailSender::instance()->composeMessageText({}),
              QStringLiteral("Hello,\n\nthe following PV(s) triggered an alarm:\n\n\n"
                             "Please remember to acknowledge the alarms if you go solving the problem.\n\n\n"
                             "Your Alarm Notification Service\n"));
    EXPECT_EQ(EMailSender::instance(), EMailSender::instance());
}

using ProbeRun = ChildProcess::Outcome;

// The alarm e-mail end to end: the probe process sends through EMailSender
// with a settings file that points at the server.
class AlarmMail : public ::testing::Test
{
protected:
    ProbeRun send(int port, const std::vector<std::string>& arguments)
    {
        TempDir::writeFile(dir.file("pharolux.ini"),
                           "[ActiveMQConnectivity]\n"
                           "EMailNotificationServerName=127.0.0.1\n"
                           "EMailNotificationServerPort=" + std::to_string(port) + "\n"
                           "EMailNotificationFrom=daemon@example.org\n"
                           "EMailNotificationTo=list@example.org\n");
        std::vector<std::string> argv = {PHAROLUX_TEST_BIN_DIR "/emailsenderprobe"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess::Options options;
        options.setEnvironment["PHAROLUXCONFIG"] = dir.file("pharolux.ini");
        options.setEnvironment["XDG_CONFIG_HOME"] = dir.file("xdg");
        return ChildProcess::run(argv, options, std::chrono::seconds(90));
    }

    // Sends, then checks what arrived: envelope, headers, structure and the
    // body text as a standard mail reader decodes it.
    void sendAndCheck(const std::vector<std::string>& names)
    {
        SmtpServerProcess smtp(dir.file("mail"), {});
        std::vector<std::string> arguments;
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
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
        EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED\n");
        EXPECT_EQ(run.err, "");

        ASSERT_TRUE(smtp.waitForMessages(1, std::chrono::seconds(20)));
        ASSERT_EQ(smtp.messageFiles().size(), 1u);
        const QJsonObject envelope = smtp.envelope(0);
        EXPECT_EQ(envelope[QStringLiteral("mail_from")].toString(), QStringLiteral("daemon@example.org"));
        EXPECT_EQ(envelope[QStringLiteral("rcpt_tos")].toArray(), QJsonArray{QStringLiteral("list@example.org")});

        const QJsonObject mail = readMail(smtp.messageFiles().at(0));
        EXPECT_EQ(mail[QStringLiteral("header_names")].toArray(),
                  QJsonArray({QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject"),
                              QStringLiteral("MIME-Version"), QStringLiteral("Content-Type"),
                              QStringLiteral("Content-Transfer-Encoding")}));
        EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                  QJsonArray{QJsonArray({QStringLiteral("Alarm Notification Daemon"), QStringLiteral("daemon@example.org")})});
        EXPECT_EQ(mail[QStringLiteral("to")].toArray(),
                  QJsonArray{QJsonArray({QStringLiteral("Alarm Notification Mailing List"), QStringLiteral("list@example.org")})});
        EXPECT_EQ(mail[QStringLiteral("subject")].toString(), QStringLiteral("Detector Control System Alarm"));
        EXPECT_EQ(mail[QStringLiteral("mime_version")].toString(), QStringLiteral("1.0"));
        EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
        EXPECT_LE(mail[QStringLiteral("longest_body_line")].toInt(), 76);
        EXPECT_EQ(mail[QStringLiteral("bare_line_feeds")].toInt(), 0);

        const QJsonObject top = mail[QStringLiteral("structure")].toObject();
        EXPECT_EQ(top[QStringLiteral("content_type")].toString(), QStringLiteral("multipart/related"));
        EXPECT_EQ(top[QStringLiteral("transfer_encoding")].toString(), QStringLiteral("8bit"));
        EXPECT_TRUE(top[QStringLiteral("defects")].toArray().isEmpty());
        const QJsonArray parts = top[QStringLiteral("parts")].toArray();
        ASSERT_EQ(parts.size(), 1);
        const QJsonObject text = parts[0].toObject();
        EXPECT_EQ(text[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
        EXPECT_EQ(text[QStringLiteral("charset")].toString(), QStringLiteral("utf8"));
        EXPECT_EQ(text[QStringLiteral("transfer_encoding")].toString(), QStringLiteral("quoted-printable"));
        EXPECT_TRUE(text[QStringLiteral("defects")].toArray().isEmpty());
        EXPECT_EQ(text[QStringLiteral("body_error")].toString(), QString());
        EXPECT_EQ(text[QStringLiteral("body")].toString(), expectedBody(names));
    }

    TempDir dir;
};

TEST_F(AlarmMail, OnePv)
{
    sendAndCheck({"DET:HV:Channel1:Voltage"});

    // The text as it arrived, to the byte; only the boundary is read back.
    const std::string file = dir.file("mail/message-1.eml");
    const QString boundary =
        readMail(file)[QStringLiteral("structure")].toObject()[QStringLiteral("boundary")].toString();
    ASSERT_EQ(boundary.size(), 32);
    const QString expected = QStringLiteral(
        "From: Alarm Notification Daemon <daemon@example.org>\r\n"
        "To: Alarm Notification Mailing List <list@example.org>\r\n"
        "Subject: Detector Control System Alarm\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=%1\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "--%1\r\n"
        "Content-Type: text/plain; charset=utf8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Hello,=0A=0Athe following PV(s) triggered an alarm:=0A=0ADET:HV:Channel1:Vo=\r\n"
        "ltage=0A=0APlease remember to acknowledge the alarms if you go solving the =\r\n"
        "problem.=0A=0A=0AYour Alarm Notification Service=0A\r\n"
        "--%1--\r\n"
        "\r\n"
        // the line end that closes the data before the final "."
        "\r\n").arg(boundary);
    EXPECT_EQ(QString::fromStdString(TempDir::readFile(file)), expected);
}

TEST_F(AlarmMail, PvNamesOutsideAscii)
{
    sendAndCheck({"DET:Kühlung:Außentemperatur", "ΔT:Strahlung:☢", "ÄÖÜ"});
}

// Many names; with dots in them some body lines start with ".", which the
// transfer must carry unharmed.
TEST_F(AlarmMail, FiveThousandPvs)
{
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(".DET.CH" + std::to_string(i) + ".Voltage");

    MimeText body(EMailSender::instance()->composeMessageText(entriesNamed(names)));
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    ASSERT_TRUE(body.toString().contains(QStringLiteral("\r\n."))) << "no line starts with a dot";

    sendAndCheck(names);
}

TEST_F(AlarmMail, RefusedRecipientIsReported)
{
    SmtpServerProcess::Options options;
    options.refuse = {"list@example.org"};
    SmtpServerProcess smtp(dir.file("mail"), options);
    const ProbeRun run = send(smtp.port(), {"DET:PV"});
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while sending the e-mail.\n"
                       "Server response: 550 550 5.1.1 <list@example.org>: Recipient address rejected\n");
    EXPECT_TRUE(smtp.messageFiles().empty());
}

// No server at all: the report says so instead of showing a reply code.
TEST_F(AlarmMail, UnreachableServerIsReported)
{
    const ProbeRun run = send(freePort(), {"DET:PV"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while connecting to the SMTP server.\n"
                       "Server response: none (Connection refused)\n");
}

TEST_F(AlarmMail, SilentServerIsReported)
{
    ScriptedServer silent(QJsonArray{});
    const ProbeRun run = send(silent.port(), {"DET:PV"});
    EXPECT_EQ(run.out, "Sending alarm notification by e-mail!\nRETURNED\n");
    EXPECT_EQ(run.err, "Exception in e-mail sending procedure: An error occured while connecting to the SMTP server.\n"
                       "Server response: none (Network operation timed out)\n");
}

} // namespace
