/*
 * Renders mail messages to text and checks them either character by character or through
 * readMailText, which reports as JSON what a mail reader finds. Addresses and parts are local
 * objects handed over by pointer and declared before their message, so they outlive it. A message
 * built with false gets its top-level part from setContent; one built with true brings its own
 * container, which addPart fills. Exact comparisons first need fixDateAndId, since date and id
 * otherwise differ from message to message.
 */
#include "emailaddress.h"
#include "mimemessage.h"
#include "mimemultipart.h"
#include "mimetext.h"

#include "peers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>
#include <memory>

#include <typeinfo>

using namespace PharoluxTest;

namespace {

// The cast is unchecked, so the message must hold a MimeMultiPart, as one built with true does; a
// text part or no content would be undefined behaviour.
QString boundaryOf(MimeMessage& message)
{
    return static_cast<MimeMultiPart*>(message.getContent())->getBoundary();
}

// Stored without angle brackets; rendering adds them, as dateAndId shows.
const QString fixedId = QStringLiteral("lq1.2x@alarms.example.org");

// A date and an id that do not change from run to run.
void fixDateAndId(MimeMessage& message)
{
    // A fixed offset of 3600 seconds keeps the result independent of the time zone of the machine
    // and is written as +0100.
    message.setDate(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::OffsetFromUTC, 3600));
    message.setMessageId(fixedId);
}

// Has to match the values in fixDateAndId, down to the weekday: 5 March 2024 was a Tuesday.
const QString dateAndId = QStringLiteral("Date: Tue, 05 Mar 2024 07:08:09 +0100\r\n"
                                         "Message-ID: <lq1.2x@alarms.example.org>\r\n");

// A part alone in a message, without the line end that a container's
// delimiter would take.
QString alone(MimePart& part)
{
    // What remains includes the part's own header lines, which is why expected texts append it
    // straight after MIME-Version. QString's chopped needs a string of at least the two characters
    // it removes.
    return part.toString().chopped(2);
}

// The shape of the alarm e-mail: display names, plain subject, one
// quoted-printable text as the whole body.
TEST(MimeMessage, RendersTheAlarmShapedMessageExactly)
{
    EmailAddress sender(QStringLiteral("daemon@example.org"), QStringLiteral("Alarm Notification Daemon"));
    EmailAddress recipient(QStringLiteral("list@example.org"), QStringLiteral("Alarm Notification Mailing List"));
    // The braces matter: with QString() in their place, this line would declare a function instead
    // of an object.
    MimeText body(QString{});
    body.setEncoding(MimePart::EncodingQuotedPrintable);
    body.setCharset(QStringLiteral("UTF-8"));
    // The 80 x do not fit on one line: 75 and the soft break's "=" fill the 76 characters, and the
    // other 5 follow on the next line. The text uses bare line feeds, which come out as CR LF.
    body.setText(QStringLiteral("Hello,\n\n") + QString(80, QLatin1Char('x')) + QStringLiteral("\n"));

    MimeMessage message(false);
    message.setContent(&body);
    message.setSender(&sender);
    message.addTo(&recipient);
    message.setSubject(QStringLiteral("Detector Control System Alarm"));
    fixDateAndId(message);

    // Line breaks of the text are line breaks of the encoded text; the long
    // line breaks softly before its 76th character.
    const QString expected = QStringLiteral(
        "From: Alarm Notification Daemon <daemon@example.org>\r\n"
        "To: Alarm Notification Mailing List <list@example.org>\r\n"
        "Subject: Detector Control System Alarm\r\n")
        + dateAndId + QStringLiteral(
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Hello,\r\n"
        "\r\n")
        + QString(75, QLatin1Char('x')) + QStringLiteral("=\r\n")
        + QString(5, QLatin1Char('x')) + QStringLiteral("\r\n");
    // Comparing the whole text also pins the order of the header lines and shows that the part's
    // own headers directly follow those of the message.
    EXPECT_EQ(message.toString(), expected);
}

// RFC 5322 dates with English names and the offset of the time given.
TEST(MimeMessage, DateHeader)
{
    struct DateCase
    {
        QDateTime date;
        const char* text;
    };
    // The date is written in its own offset, not converted to UTC or local time. The second case
    // covers a negative offset with a half hour: -(3 * 3600 + 1800) is -12600 seconds, written
    // -0330. UTC must appear as the number +0000, not as a name.
    const std::vector<DateCase> cases = {
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::OffsetFromUTC, 3600), "Tue, 05 Mar 2024 07:08:09 +0100"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, -(3 * 3600 + 1800)), "Sun, 31 Dec 2023 23:59:59 -0330"},
        {QDateTime(QDate(2025, 7, 1), QTime(0, 0, 0), Qt::UTC), "Tue, 01 Jul 2025 00:00:00 +0000"},
    };
    for (const auto& c : cases) {
        MimeText text(QStringLiteral("t"));
        MimeMessage message(false);
        message.setContent(&text);
        message.setDate(c.date);
        // The line ends on both sides make sure that the date fills its header line with nothing
        // before or after it.
        EXPECT_TRUE(message.toString().contains(QStringLiteral("\r\nDate: ") + QLatin1String(c.text) + QStringLiteral("\r\n")))
            << c.text;
    }

    // Unless set, the date is the local time of creation.
    MimeMessage now(false);
    // The five seconds allow for the time that passes between creating the message and reading the
    // clock here.
    EXPECT_LE(std::abs(now.getDate().secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_EQ(now.getDate().offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
}

// Every message gets its own id at once; a mail reader finds date and id valid.
TEST(MimeMessage, UniqueMessageIdsAMailReaderAccepts)
{
    TempDir dir;
    QSet<QString> ids;
    // Each message is gone before the next one is made, so ids have to differ even when no earlier
    // message is alive. The set drops duplicates, so a size of 200 means that no id came twice.
    for (int i = 0; i < 200; ++i)
        ids.insert(MimeMessage().getMessageId());
    EXPECT_EQ(ids.size(), 200);

    const QString made = MimeMessage::createMessageId(QStringLiteral("host.example.org"));
    // The part before the host must be two groups of lower-case letters or digits joined by a dot,
    // the same form as fixedId.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]+\\.[0-9a-z]+@host\\.example\\.org$")).match(made).hasMatch()) << made.toStdString();

    EmailAddress sender(QStringLiteral("s@example.org"), QString());
    MimeText text(QStringLiteral("t"));
    MimeMessage message(false);
    message.setContent(&text);
    message.setSender(&sender);
    message.setMessageId(made);
    const QJsonObject mail = readMailText(dir, message.toString());
    EXPECT_EQ(mail[QStringLiteral("message_id")].toString(), QStringLiteral("<") + made + QStringLiteral(">"));
    // No date was set on this message, so this is the one it got when it was created.
    EXPECT_FALSE(mail[QStringLiteral("date")].toString().isEmpty());
    EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
}

// Both expected lines are complete, with their CR LF, so that the test can join them with the
// fixed headers.
struct HeaderCase
{
    MimePart::Encoding encoding;
    QString name;
    QString subject;
    QString fromLine;
    QString subjectLine;
};

// The 7-bit and 8-bit settings write ASCII as it is, while the other two wrap even plain ASCII in
// an encoded word. An empty name leaves just the address, but an empty subject still gives an
// empty encoded word. In the Q form a space becomes "_", so a real "_" must be written =5F, and
// "?", "=" and ":" are escaped too. In base64, "Jo" is the bytes 4A 6F and gives Sm8=.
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
        // The encoding is set after name and subject and must still apply to both, so it has to
        // take effect when the message is rendered.
        message.setHeaderEncoding(c.encoding);
        fixDateAndId(message);
        // This message has no recipients, and its To line is expected all the same, with nothing
        // after the colon.
        EXPECT_EQ(message.toString(), c.fromLine + QStringLiteral("To:\r\n") + c.subjectLine + dateAndId
                                          + QStringLiteral("MIME-Version: 1.0\r\n") + alone(text))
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
    // The same address object is already in the To list. Lists are kept apart and nothing is
    // merged, so it shows up in both headers.
    message.addRecipient(&one, MimeMessage::Cc);
    message.addBcc(&hidden);
    // A type outside the enumeration adds nothing: the counts below stay at 2, 2 and 1. Asking for
    // the list of such a type, however, gives the To list itself, which the comparison of
    // addresses proves.
    message.addRecipient(&two, static_cast<MimeMessage::RecipientType>(7));
    EXPECT_EQ(message.getRecipients(MimeMessage::To).size(), 2);
    EXPECT_EQ(message.getRecipients(MimeMessage::Cc).size(), 2);
    EXPECT_EQ(message.getRecipients(MimeMessage::Bcc).size(), 1);
    EXPECT_EQ(&message.getRecipients(static_cast<MimeMessage::RecipientType>(7)), &message.getRecipients(MimeMessage::To));

    fixDateAndId(message);
    // Recipients appear in the order in which they were added, separated by a comma and a space.
    // The Bcc recipient is missing from the text although getRecipients still returns it.
    EXPECT_EQ(message.toString(), QStringLiteral("From: <s@x>\r\n"
                                                 "To: <one@x>, <two@x>\r\n"
                                                 "Cc: Three <three@x>, <one@x>\r\n"
                                                 "Subject: \r\n")
                                      + dateAndId + QStringLiteral("MIME-Version: 1.0\r\n") + alone(text));

    MimeMessage bccOnly(false);
    bccOnly.setContent(&text);
    bccOnly.setSender(&sender);
    bccOnly.addBcc(&hidden);
    const QString rendered = bccOnly.toString();
    // An empty To line is written even when the message has just hidden recipients, whereas the Cc
    // line is left out when its list is empty.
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
    // For a top-level part that is no container, the list of parts consists of that part itself.
    ASSERT_EQ(single.getParts().size(), 1);
    EXPECT_EQ(single.getParts().at(0), &text);
    EXPECT_EQ(single.getContent(), &text);

    MimeMessage none(false);
    EXPECT_EQ(none.getContent(), nullptr);
    // std::bad_typeid is what typeid throws for a dereferenced null pointer. A message built with
    // false therefore needs setContent before either of these calls.
    EXPECT_THROW(none.addPart(&text), std::bad_typeid);
    EXPECT_THROW(none.getParts(), std::bad_typeid);

    // A container derived from MimeMultiPart is not filled by addPart.
    struct OwnMultiPart : MimeMultiPart
    {
    } own;
    MimeMessage derived(false);
    derived.setContent(&own);
    // The part is dropped without an exception, so the caller gets no sign of it from a throw.
    derived.addPart(&text);
    EXPECT_TRUE(own.getParts().isEmpty());

    // Switching away from the message's own container frees it.
    MimeMessage switched(true);
    // A QPointer turns null when its object is deleted, which lets the test see the deletion
    // without touching freed memory.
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
    // Rendering matters here more than the result: it prepares the container with the text
    // "before", and later renderings reuse that state.
    const QString first = message.toString();
    text.setText(QStringLiteral("after"));
    message.setSubject(QStringLiteral("new subject"));
    const QString second = message.toString();
    EXPECT_TRUE(second.contains(QStringLiteral("before")));
    EXPECT_TRUE(second.contains(QStringLiteral("Subject: new subject\r\n"))); // the header is written anew
    // Changing a part does not reach the prepared container by itself; preparing it again picks up
    // the new text.
    message.getContent()->prepare();
    EXPECT_TRUE(message.toString().contains(QStringLiteral("\r\nafter\r\n")));
}

// A standard mail reader must show names, subject and body as written, also
// for characters outside ASCII.
TEST(MimeMessage, MailReaderDecodesEncodedWordsAndBody)
{
    TempDir dir;
    const QString name = QString::fromUtf8("Jürgen Müller: Schicht ☺");
    // "?" and "_" have a meaning of their own inside encoded words, so the subject shows whether
    // they come back as ordinary characters.
    const QString subject = QString::fromUtf8("Störung in Halle 3? ja_nein");
    // Umlauts take two bytes in UTF-8 and the symbol three, so the escapes differ in number per
    // character. The last line begins with a dot, which must stay single here: doubling it belongs
    // to the SMTP transfer, not to the message text.
    const QString words = QString::fromUtf8("Zeile eins\nPV DET:ÄÖÜ:Temp ☢ läuft\n.führender Punkt\n");
    // The loop changes the header encoding alone; the body is quoted-printable in both rounds.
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
        // The reader gives each address as a pair of name and address. A missing name is an empty
        // string, as the Cc check below expects.
        EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                  QJsonArray({QJsonArray({name, QStringLiteral("sender@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("to")].toArray(),
                  QJsonArray({QJsonArray({QStringLiteral("Plain Name"), QStringLiteral("to@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("cc")].toArray(),
                  QJsonArray({QJsonArray({QString(), QStringLiteral("cc@example.org")})}));
        EXPECT_EQ(mail[QStringLiteral("subject")].toString(), subject);
        EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
        const QJsonObject top = mail[QStringLiteral("structure")].toObject();
        // The message was built with true, so its top level is its own container and the text is
        // the single part inside it.
        EXPECT_EQ(top[QStringLiteral("content_type")].toString(), QStringLiteral("multipart/related"));
        EXPECT_TRUE(top[QStringLiteral("defects")].toArray().isEmpty());
        const QJsonArray parts = top[QStringLiteral("parts")].toArray();
        ASSERT_EQ(parts.size(), 1);
        // Decoded, the text has CR LF line breaks.
        QString canonical = words;
        canonical.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        EXPECT_EQ(parts[0].toObject()[QStringLiteral("body")].toString(), canonical);
        EXPECT_LE(mail[QStringLiteral("longest_body_line")].toInt(), 78);
        // Every line feed in the mail must follow a carriage return, because SMTP ends lines with
        // CR LF.
        EXPECT_EQ(mail[QStringLiteral("bare_line_feeds")].toInt(), 0);
    }
}

// Long header lines are folded within 78 characters; a mail reader unfolds
// them to what was written. Text outside ASCII becomes encoded words even
// with the plain header encoding, and names with special characters are
// quoted.
TEST(MimeMessage, FoldsLongHeadersAndEncodesWhatMustBe)
{
    TempDir dir;
    // Written without quotes, the comma would split this name into two addresses. The quotation
    // marks inside it need escaping as well.
    EmailAddress sender(QStringLiteral("daemon@example.org"), QStringLiteral("Ops, Shift: \"B\""));
    std::vector<std::unique_ptr<EmailAddress>> recipients;
    // Odd numbers get a name and even ones do not, so both forms occur in one list. Each address
    // takes at least 32 characters with its angle brackets, so twelve of them need many folds.
    for (int i = 0; i < 12; ++i)
        recipients.push_back(std::make_unique<EmailAddress>(QStringLiteral("operator%1@detector.example.org").arg(i),
                                                            i % 2 ? QStringLiteral("Shift Crew %1").arg(i) : QString()));
    // Text outside ASCII at both ends and a run of 60 x between them make this subject too long
    // for one encoded word, so it has to be divided among several.
    const QString subject = QStringLiteral("Detector Control System Alarm: ") + QString::fromUtf8("Kühlkreislauf ΔT ") + QString(60, QLatin1Char('x'))
        + QString::fromUtf8(" ☢ Ende");
    // This one needs no encoding, just folding, and the comparison with the reader's result shows
    // that no space is lost or added.
    const QString asciiSubject = QStringLiteral("A plain subject that is much longer than one line of a header may be, "
                                                "so it has to be folded at its spaces");
    for (const QString& title : {subject, asciiSubject}) {
        SCOPED_TRACE(title.toStdString());
        MimeText text(QStringLiteral("t"));
        MimeMessage message(false);
        message.setContent(&text);
        message.setSender(&sender);
        for (const auto& recipient : recipients)
            message.addTo(recipient.get());
        message.setSubject(title);
        const QString rendered = message.toString();
        // The header ends at the first empty line, so the text before it is split into lines as
        // they are sent, and the limit of 78 does not count the CR LF.
        for (const QString& line : rendered.left(rendered.indexOf(QStringLiteral("\r\n\r\n"))).split(QStringLiteral("\r\n"))) {
            EXPECT_LE(line.size(), 78) << line.toStdString();
            // Folding must not produce a line of nothing but blanks.
            EXPECT_FALSE(line.trimmed().isEmpty());
            for (const QChar c : line)
                EXPECT_LT(c.unicode(), 0x80) << line.toStdString();
        }
        // An encoded word may have at most 75 characters, delimiters included. The pattern stops
        // at the first "?=" and allows no white space, so neighbouring words are measured one by
        // one.
        auto words = QRegularExpression(QStringLiteral("=\\?utf-8\\?Q\\?\\S*?\\?=")).globalMatch(rendered);
        while (words.hasNext())
            EXPECT_LE(words.next().capturedLength(), 75);

        const QJsonObject mail = readMailText(dir, rendered);
        EXPECT_EQ(mail[QStringLiteral("subject")].toString(), title);
        EXPECT_EQ(mail[QStringLiteral("from")].toArray(),
                  QJsonArray({QJsonArray({sender.getName(), sender.getAddress()})}));
        // Built from the same objects in the same order, so a recipient that is lost, swapped or
        // renamed by the folding is noticed.
        QJsonArray to;
        for (const auto& recipient : recipients)
            to.append(QJsonArray({recipient->getName(), recipient->getAddress()}));
        EXPECT_EQ(mail[QStringLiteral("to")].toArray(), to);
        EXPECT_TRUE(mail[QStringLiteral("header_defects")].toObject().isEmpty());
    }

    // Names outside ASCII with the plain header encoding.
    EmailAddress jurgen(QStringLiteral("j@example.org"), QString::fromUtf8("Jürgen Müller"));
    MimeText text(QStringLiteral("t"));
    MimeMessage message(false);
    message.setContent(&text);
    message.setSender(&jurgen);
    message.setSubject(QString::fromUtf8("Störung"));
    const QString rendered = message.toString();
    // setHeaderEncoding was not called, yet the name is encoded. The whole name goes into one
    // word, with its space as "_", instead of just the part with the umlaut.
    EXPECT_TRUE(rendered.startsWith(QStringLiteral("From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n")));
    EXPECT_TRUE(rendered.contains(QStringLiteral("\r\nSubject: =?utf-8?Q?St=C3=B6rung?=\r\n")));
}

// A related container names the type of its root part, so that readers
// know which part to show; the header line folds between its parameters.
TEST(MimeMessage, RelatedContainerNamesItsRootType)
{
    TempDir dir;
    EmailAddress sender(QStringLiteral("s@example.org"), QString());
    MimeText text(QStringLiteral("root text\n"));
    MimeMessage message(true);
    message.setSender(&sender);
    message.addPart(&text);
    const QString b = boundaryOf(message);
    // The type is never set in this test; it has to come from the part that was added. The line
    // break comes after the semicolon, and the blank that starts the next line marks it as a
    // continuation.
    EXPECT_TRUE(message.toString().contains(QStringLiteral("Content-Type: multipart/related; boundary=") + b
                                            + QStringLiteral(";\r\n type=\"text/plain\"\r\n")));
    const QJsonObject mail = readMailText(dir, message.toString());
    const QJsonObject top = mail[QStringLiteral("structure")].toObject();
    // Finding the type shows that the reader joined the folded line again and took both parameters
    // from it.
    EXPECT_EQ(top[QStringLiteral("type")].toString(), QStringLiteral("text/plain"));
    EXPECT_TRUE(top[QStringLiteral("defects")].toArray().isEmpty());
    EXPECT_EQ(top[QStringLiteral("parts")].toArray()[0].toObject()[QStringLiteral("body")].toString(), QStringLiteral("root text\r\n"));
}

} // namespace
