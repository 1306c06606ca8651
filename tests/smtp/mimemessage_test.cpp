#include "emailaddress.h"
#include "mimemessage.h"
#include "mimemultipart.h"
#include "mimetext.h"

#include "peers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <typeinfo>

using namespace PharoluxTest;

namespace {

QString boundaryOf(MimeMessage& message)
{
    return static_cast<MimeMultiPart*>(message.getContent())->getBoundary();
}

// The shape of the alarm e-mail: display names, plain subject, one
// quoted-printable text in the message's own container.
TEST(MimeMessage, RendersTheAlarmShapedMessageExactly)
{
    EmailAddress sender(QStringLiteral("daemon@example.org"), QStringLiteral("Alarm Notification Daemon"));
    EmailAddress recipient(QStringLiteral("list@example.org"), QStringLiteral("Alarm Notification Mailing List"));
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("utf8"));
    body.setText(QStringLiteral("Hello,\n\n") + QString(80, QLatin1Char('x')) + QStringLiteral("\n"));

    MimeMessage message(true);
    message.setSender(&sender);
    message.addTo(&recipient);
    message.setSubject(QStringLiteral("Detector Control System Alarm"));
    message.addPart(&body);
    ASSERT_EQ(message.getParts().size(), 1);

    const QString b = boundaryOf(message);
    // "Hello,\n\n" is 12 encoded characters; the line breaks before the 76th.
    const QString expected = QStringLiteral(
        "From: Alarm Notification Daemon <daemon@example.org>\r\n"
        "To: Alarm Notification Mailing List <list@example.org>\r\n"
        "Subject: Detector Control System Alarm\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=") + b + QStringLiteral("\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "--") + b + QStringLiteral("\r\n"
        "Content-Type: text/plain; charset=utf8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Hello,=0A=0A") + QString(63, QLatin1Char('x')) + QStringLiteral("=\r\n")
        + QString(17, QLatin1Char('x')) + QStringLiteral("=0A\r\n"
        "--") + b + QStringLiteral("--\r\n"
        "\r\n");
    EXPECT_EQ(message.toString(), expected);
}

struct HeaderCase
{
    MimePart::Encoding encoding;
    QString name;
    QString subject;
    QString fromLine;
    QString subjectLine;
};

TEST(MimeMessage, WritesNamesAndSubjectByHeaderEncoding)
{
    const std::vector<HeaderCase> cases = {
        {MimePart::Encoding8Bit, QString(), QString(), QStringLiteral("From: <a@b>\r\n"), QStringLiteral("Subject: \r\n")},
        {MimePart::Encoding7Bit, QStringLiteral("Jo"), QStringLiteral("Hi"), QStringLiteral("From: Jo <a@b>\r\n"),
         QStringLiteral("Subject: Hi\r\n")},
        {MimePart::EncodingQuotedPrintable, QString(), QString(), QStringLiteral("From: <a@b>\r\n"),
         QStringLiteral("Subject: =?utf-8?Q?" "?=\r\n")},
        {MimePart::EncodingQuotedPrintable, QStringLiteral("Jo Doe: Ops"), QStringLiteral("Why? a_b = c"),
         QStringLiteral("From: =?utf-8?Q?Jo_Doe=3A_Ops?= <a@b>\r\n"), QStringLiteral("Subject: =?utf-8?Q?Why=3F_a=5Fb_=3D_c?=\r\n")},
        {MimePart::EncodingQuotedPrintable, QString::fromUtf8("Jürgen"), QString::fromUtf8("Störung"),
         QStringLiteral("From: =?utf-8?Q?J=C3=BCrgen?= <a@b>\r\n"), QStringLiteral("Subject: =?utf-8?Q?St=C3=B6rung?=\r\n")},
        {MimePart::EncodingBase64, QStringLiteral("Jo"), QString(), QStringLiteral("From: =?utf-8?B?Sm8=?= <a@b>\r\n"),
         QStringLiteral("Subject: =?utf-8?B?" "?=\r\n")},
        {MimePart::EncodingBase64, QString::fromUtf8("ü"), QString::fromUtf8("ü"),
         QStringLiteral("From: =?utf-8?B?w7w=?= <a@b>\r\n"), QStringLiteral("Subject: =?utf-8?B?w7w=?=\r\n")},
    };
    for (const auto& c : cases) {
        EmailAddress sender(QStringLiteral("a@b"), c.name);
        MimeText text(QStringLiteral("t"));
        MimeMessage message(false);
        message.setContent(&text);
        message.setSender(&sender);
        message.setSubject(c.subject);
        message.setHeaderEncoding(c.encoding);
        EXPECT_EQ(message.toString(), c.fromLine + QStringLiteral("To:\r\n") + c.subjectLine
                                          + QStringLiteral("MIME-Version: 1.0\r\n") + text.toString())
            << c.name.toStdString() << " / " << c.subject.toStdString();
    }
}

TEST(MimeMessage, ListsRecipientsButNeverBcc)
{
    EmailAddress sender(QStringLiteral("s@x"), QString());
    EmailAddress one(QStringLiteral("one@x"), QString());
    EmailAddress two(QStringLiteral("two@x"), QString());
    EmailAddress named(QStringLiteral("three@x"), QStringLiteral("Three"));
    EmailAddress hidden(QStringLiteral("hidden@x"), QStringLiteral("Hidden"));
    MimeText text(QStringLiteral("t"));

    MimeMessage message(false);
    message.setContent(&text);
    message.setSender(&sender);
    message.addTo(&one);
    message.addRecipient(&two, MimeMessage::To);
    message.addCc(&named);
    message.addRecipient(&one, MimeMessage::Cc);
    message.addBcc(&hidden);
    message.addRecipient(&two, static_cast<MimeMessage::RecipientType>(7));
    EXPECT_EQ(message.getRecipients(MimeMessage::To).size(), 2);
    EXPECT_EQ(message.getRecipients(MimeMessage::Cc).size(), 2);
    EXPECT_EQ(message.getRecipients(MimeMessage::Bcc).size(), 1);
    EXPECT_EQ(&message.getRecipients(static_cast<MimeMessage::RecipientType>(7)), &message.getRecipients(MimeMessage::To));

    EXPECT_EQ(message.toString(), QStringLiteral("From: <s@x>\r\n"
                                                 "To: <one@x>, <two@x>\r\n"
                                                 "Cc: Three <three@x>, <one@x>\r\n"
                                                 "Subject: \r\n"
                                                 "MIME-Version: 1.0\r\n")
                                      + text.toString());

    MimeMessage bccOnly(false);
    bccOnly.setContent(&text);
    bccOnly.setSender(&sender);
    bccOnly.addBcc(&hidden);
    const QString rendered = bccOnly.toString();
    EXPECT_TRUE(rendered.contains(QStringLiteral("\r\nTo:\r\nSubject: ")));
    EXPECT_FALSE(rendered.contains(QStringLiteral("hidden")));
    EXPECT_FALSE(rendered.contains(QStringLiteral("Cc:")));
}

TEST(MimeMessage, TopLevelPartAndItsParts)
{
    MimeText text(QStringLiteral("t"));
    MimeText other(QStringLiteral("o"));

    MimeMessage single(false);
    single.setContent(&text);
    single.addPart(&other); // dropped: the top-level part is no container
    ASSERT_EQ(single.getParts().size(), 1);
    EXPECT_EQ(single.getParts().at(0), &text);
    EXPECT_EQ(single.getContent(), &text);

    MimeMessage none(false);
    EXPECT_EQ(none.getContent(), nullptr);
    EXPECT_THROW(none.addPart(&text), std::bad_typeid);
    EXPECT_THROW(none.getParts(), std::bad_typeid);

    // A container derived from MimeMultiPart is not filled by addPart.
    struct OwnMultiPart : MimeMultiPart
    {
    } own;
    MimeMessage derived(false);
    derived.setContent(&own);
    derived.addPart(&text);
    EXPECT_TRUE(own.getParts().isEmpty());

    // Switching away from the message's own container frees it.
    MimeMessage switched(true);
    QPointer<MimePart> created = switched.getContent();
    switched.setContent(&text);
    EXPECT_TRUE(created.isNull());
    EXPECT_EQ(switched.getContent(), &text);
}

TEST(MimeMessage, ShowsChangedPartsOnlyAfterTheContainerIsPreparedAgain)
{
    EmailAddress sender(QStringLiteral("s@x"), QString());
    MimeText text(QStringLiteral("before"));
    MimeMessage message(true);
    message.setSender(&sender);
    message.addPart(&text);
    const QString first = message.toString();
    text.setText(QStringLiteral("after"));
    message.setSubject(QStringLiteral("new subject"));
    const QString second = message.toString();
    EXPECT_TRUE(second.contains(QStringLiteral("before")));
    EXPECT_TRUE(second.contains(QStringLiteral("Subject: new subject\r\n"))); // the header is written anew
    message.getContent()->prepare();
    EXPECT_TRUE(message.toString().contains(QStringLiteral("\r\nafter\r\n")));
}

// A standard mail reader must show names, subject and body as written, also
// for characters outside ASCII.
TEST(MimeMessage, MailReaderDecodesEncodedWordsAndBody)
{
    TempDir dir;
    const QString name = QString::fromUtf8("Jürgen Müller: Schicht ☺");
    const QString subject = QString::fromUtf8("Störung in Halle 3? ja_nein");
    const QString words = QString::fromUtf8("Zeile eins\nPV DET:ÄÖÜ:Temp ☢ läuft\n.führender Punkt\n");
    for (MimePart::Encoding encoding : {MimePart::EncodingQuotedPrintable, MimePart::EncodingBase64}) {
        EmailAddress sender(QStringLiteral("sender@example.org"), name);
        EmailAddress recipient(QStringLiteral("to@example.org"), QStringLiteral("Plain Name"));
        EmailAddress cc(QStringLiteral("cc@example.org"), QString());
        MimeText text(words);
        text.setEncoding(MimePart::EncodingQuotedPrintable);
        MimeMessage message(true);
        message.setSender(&sender);
        message.addTo(&recipient);
        message.addCc(&cc);
        message.setSubject(subject);
        message.setHeaderEncoding(encoding);
        message.addPart(&text);

        const QJsonObject mail = readMailText(dir, message.toString());
        EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                  QJsonArray({QJsonArray({name, QStringLiteral("sender@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("to")].toArray(),
                  QJsonArray({QJsonArray({QStringLiteral("Plain Name"), QStringLiteral("to@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("cc")].toArray(),
                  QJsonArray({QJsonArray({QString(), QStringLiteral("cc@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("subject")].toString(), subject);
        EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
        const QJsonObject top = mail[QStringLiteral("structure")].toObject();
        EXPECT_EQ(top[QStringLiteral("content_type")].toString(), QStringLiteral("multipart/related"));
        EXPECT_TRUE(top[QStringLiteral("defects")].toArray().isEmpty());
        const QJsonArray parts = top[QStringLiteral("parts")].toArray();
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(parts[0].toObject()[QStringLiteral("body")].toString(), words);
        EXPECT_LE(mail[QStringLiteral("longest_body_line")].toInt(), 78);
        EXPECT_EQ(mail[QStringLiteral("bare_line_feeds")].toInt(), 0);
    }
}

} // namespace
