/*
 * Checks the text that MimePart, MimeText and MimeMultiPart render, mostly by comparing whole
 * strings, so field order and each CR LF count. A test fills an object through its constructor or
 * setters, picks an encoding, and calls toString(), which renders once and keeps the result until
 * prepare() runs. Setters therefore have to come before the first toString(), or be followed by
 * prepare(). Containers are handed the addresses of parts on the test's stack and render them
 * between delimiters built from getBoundary().
 */
#include "mimemultipart.h"
#include "mimepart.h"
#include "mimetext.h"

#include "peers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

namespace {

// The header block of a MimeText whose encoding and charset were left alone, with the empty line
// that parts header from body. Tests append the body and the part's closing CR LF; those that
// change the encoding or the charset spell out a header of their own.
const QString textHeader = QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n"
                                          "\r\n");

TEST(MimeText, RendersWithItsDefaults)
{
    // The closing CR LF in the expected text belongs to the part, not to the text: "Hello\nworld"
    // has no line end of its own, yet the output has one after "world".
    MimeText text(QStringLiteral("Hello\nworld"));
    EXPECT_EQ(text.getContentType(), QStringLiteral("text/plain"));
    EXPECT_EQ(text.getCharset(), QStringLiteral("utf-8"));
    EXPECT_EQ(text.getEncoding(), MimePart::Encoding8Bit);
    // Text goes out in its canonical form, with CR LF line breaks.
    EXPECT_EQ(text.toString(), textHeader + QStringLiteral("Hello\r\nworld\r\n"));

    // The braces matter: with QString() in their place the line would declare a function. An empty
    // text still gives the part's closing CR LF, so the output ends with two line ends in a row,
    // the header's empty line and this one.
    MimeText empty(QString{});
    EXPECT_EQ(empty.toString(), textHeader + QStringLiteral("\r\n"));
}

// The body bytes must be what the charset label says, so that a mail reader
// shows the text as written.
TEST(MimeText, BodyBytesAreUtf8)
{
    // In UTF-8 ü and ß take two bytes each and ☺ takes three, and ☺ does not exist in Latin-1, so
    // a body rendered in another charset cannot pass by chance.
    const QString words = QString::fromUtf8("Grüße ☺");
    MimeText eightBit(words);
    EXPECT_EQ(eightBit.toString(), textHeader + words + QStringLiteral("\r\n"));
    // toString() gives characters, getContent() the encoded bytes. Both are compared, since a
    // wrong conversion could hide in either one.
    EXPECT_EQ(eightBit.getContent(), words.toUtf8());

    MimeText quoted(words);
    // Bytes above 127 become "=" and two upper-case hex digits: ü is C3 BC, hence =C3=BC. The
    // space inside the line stays as it is, because it does not stand at a line's end.
    quoted.setEncoding(MimePart::EncodingQuotedPrintable);
    EXPECT_EQ(quoted.toString(), QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                                "Content-Transfer-Encoding: quoted-printable\r\n"
                                                "\r\n"
                                                "Gr=C3=BC=C3=9Fe =E2=98=BA\r\n"));
}

// Quoted-printable text keeps its line breaks as real ones (a mail reader
// decodes CR LF), protects spaces at a line's end, and still keeps lines
// within 76 characters; other content keeps CR and LF as bytes.
TEST(MimeText, QuotedPrintableTextLineBreaks)
{
    // The text as handed to MimeText and the body expected for it, without the part's closing CR
    // LF, which the loop adds.
    struct Case
    {
        QString text;
        QString body;
    };
    // The first case holds LF, CR LF and a lone CR, and each counts as one break. In the fourth
    // the space must become =20, but 74 + 3 is 77 characters, over the 76 allowed, so a soft break
    // "=" follows the 74 letters and =20 opens the next line. In the fifth, 75 letters fill a line
    // as far as letters may go, and the real break right after them must not bring a soft break as
    // well.
    const std::vector<Case> cases = {
        {QStringLiteral("a\nb\r\nc\rd"), QStringLiteral("a\r\nb\r\nc\r\nd")},
        {QStringLiteral("end \nnext\t\n"), QStringLiteral("end=20\r\nnext=09\r\n")},
        {QStringLiteral("trailing "), QStringLiteral("trailing=20")},
        {QString(74, QLatin1Char('y')) + QStringLiteral(" \n"), QString(74, QLatin1Char('y')) + QStringLiteral("=\r\n=20\r\n")},
        {QString(75, QLatin1Char('y')) + QStringLiteral("\nz"), QString(75, QLatin1Char('y')) + QStringLiteral("\r\nz")},
    };
    for (const auto& c : cases) {
        MimeText text(c.text);
        text.setEncoding(MimePart::EncodingQuotedPrintable);
        EXPECT_EQ(text.toString(), QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                                  "Content-Transfer-Encoding: quoted-printable\r\n"
                                                  "\r\n") + c.body + QStringLiteral("\r\n"))
            << c.text.toStdString();
    }

    // The same encoding on a plain MimePart treats line ends as data: CR becomes =0D and LF
    // becomes =0A, so the body stays on one line. The match begins at the empty line after the
    // header, which pins the whole body without repeating the header fields.
    MimePart binary;
    binary.setContentType(QStringLiteral("application/octet-stream"));
    binary.setEncoding(MimePart::EncodingQuotedPrintable);
    binary.setContent("a\r\nb\n");
    EXPECT_TRUE(binary.toString().endsWith(QStringLiteral("\r\n\r\na=0D=0Ab=0A\r\n")));
}

TEST(MimePart, WritesEveryHeaderFieldInItsPlace)
{
    // No encoding is set here, and the expected text says 7bit: that is the default of a plain
    // MimePart, while MimeText starts with 8bit.
    MimePart part;
    part.setContentType(QStringLiteral("application/x-test"));
    part.setContentName(QStringLiteral("data.bin"));
    part.setCharset(QStringLiteral("us-ascii"));
    // The id is given without angle brackets; rendering adds them.
    part.setContentId(QStringLiteral("id42@example"));
    part.addHeaderLine(QStringLiteral("X-One: 1"));
    part.addHeaderLine(QStringLiteral("X-Two: 2"));
    part.setContent("body");
    // getHeader() returns the added lines alone, in the order they were added and each closed by
    // CR LF. The generated Content fields are not part of it.
    EXPECT_EQ(part.getHeader(), QStringLiteral("X-One: 1\r\nX-Two: 2\r\n"));
    EXPECT_EQ(part.toString(), QStringLiteral("Content-Type: application/x-test; name=\"data.bin\"; charset=us-ascii\r\n"
                                              "Content-Transfer-Encoding: 7bit\r\n"
                                              "Content-ID: <id42@example>\r\n"
                                              "X-One: 1\r\n"
                                              "X-Two: 2\r\n"
                                              "\r\n"
                                              "body\r\n"));

    // Fields that were never set leave no trace: no name, no charset, no Content-ID. setHeader()
    // takes finished text, so the caller supplies the CR LF that addHeaderLine() would have added.
    MimePart bare;
    bare.setContentType(QStringLiteral("text/x-bare"));
    bare.setHeader(QStringLiteral("X-Only: yes\r\n"));
    EXPECT_EQ(bare.toString(), QStringLiteral("Content-Type: text/x-bare\r\n"
                                              "Content-Transfer-Encoding: 7bit\r\n"
                                              "X-Only: yes\r\n"
                                              "\r\n"
                                              "\r\n"));
}

// name is the word expected in Content-Transfer-Encoding, and body is the encoded content without
// the part's closing CR LF.
struct BodyCase
{
    MimePart::Encoding encoding;
    QByteArray content;
    QString name;
    QString body;
};

TEST(MimePart, EncodesTheBody)
{
    // The length has to be given: without it QByteArray would stop at the zero byte and the cases
    // below would test "ab".
    const QByteArray withZero("ab\0cd", 5);
    // Longer than one encoded line in both base64 and quoted-printable, so both have to break it.
    const QByteArray long100(100, 'z');
    // 100 bytes make 136 base64 characters, split into lines of 76 and 60. In quoted-printable 75
    // letters and the soft break "=" fill 76 characters, and 25 letters remain. The 8bit case with
    // mixed line ends comes out unchanged: a plain MimePart does not turn LF into CR LF as
    // MimeText does.
    const std::vector<BodyCase> cases = {
        // Text bodies end at a zero byte; encoded bodies carry every byte.
        {MimePart::Encoding7Bit, withZero, QStringLiteral("7bit"), QStringLiteral("ab")},
        {MimePart::Encoding8Bit, withZero, QStringLiteral("8bit"), QStringLiteral("ab")},
        {MimePart::EncodingBase64, withZero, QStringLiteral("base64"), QStringLiteral("YWIAY2Q=")},
        {MimePart::EncodingQuotedPrintable, withZero, QStringLiteral("quoted-printable"), QStringLiteral("ab=00cd")},
        // 7bit keeps what Latin-1 can hold, 8bit keeps every character.
        {MimePart::Encoding7Bit, QString::fromUtf8("é☺").toUtf8(), QStringLiteral("7bit"), QString::fromUtf8("é?")},
        {MimePart::Encoding8Bit, QString::fromUtf8("é☺").toUtf8(), QStringLiteral("8bit"), QString::fromUtf8("é☺")},
        {MimePart::Encoding8Bit, QByteArray("a\nb\r\nc"), QStringLiteral("8bit"), QStringLiteral("a\nb\r\nc")},
        {MimePart::EncodingBase64, long100, QStringLiteral("base64"),
         QString::fromLatin1(long100.toBase64().left(76)) + QStringLiteral("\r\n")
             + QString::fromLatin1(long100.toBase64().mid(76))},
        {MimePart::EncodingQuotedPrintable, long100, QStringLiteral("quoted-printable"),
         QString(75, QLatin1Char('z')) + QStringLiteral("=\r\n") + QString(25, QLatin1Char('z'))},
    };
    for (const auto& c : cases) {
        // A new part for each case, because toString() would go on returning the first case's
        // text.
        MimePart part;
        part.setContentType(QStringLiteral("application/octet-stream"));
        part.setEncoding(c.encoding);
        part.setContent(c.content);
        EXPECT_EQ(part.toString(), QStringLiteral("Content-Type: application/octet-stream\r\n"
                                                  "Content-Transfer-Encoding: ")
                                       + c.name + QStringLiteral("\r\n\r\n") + c.body + QStringLiteral("\r\n"))
            << c.name.toStdString() << " " << c.content.toHex().constData();
    }
}

TEST(MimePart, FormatterLengthApplies)
{
    MimePart part;
    part.setContentType(QStringLiteral("x/y"));
    part.setEncoding(MimePart::EncodingBase64);
    part.setContent("abcdef");
    // "abcdef" is YWJjZGVm in base64, eight characters, so a length of 4 gives two lines. The
    // length has to be set before toString(), which keeps what it renders.
    part.getContentFormatter().setMaxLength(4);
    EXPECT_TRUE(part.toString().endsWith(QStringLiteral("\r\n\r\nYWJj\r\nZGVm\r\n")));
}

TEST(MimePart, IsRenderedOnceUntilPreparedAgain)
{
    MimeText text(QStringLiteral("first"));
    const QString first = text.toString();
    // The setters store the new values but leave the rendered text alone. prepare() then picks up
    // both changes at once, the charset in the header and the text in the body.
    text.setText(QStringLiteral("second"));
    text.setCharset(QStringLiteral("x-other"));
    EXPECT_EQ(text.toString(), first);
    text.prepare();
    EXPECT_EQ(text.toString(), QStringLiteral("Content-Type: text/plain; charset=x-other\r\n"
                                              "Content-Transfer-Encoding: 8bit\r\n"
                                              "\r\n"
                                              "second\r\n"));
}

// The header of a container whose encoding was not changed. The boundary stands without quotes,
// which is enough for the hex digits it is made of.
QString multipartHeader(const QString& type, const QString& boundary)
{
    return QStringLiteral("Content-Type: ") + type + QStringLiteral("; boundary=") + boundary
        + QStringLiteral("\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
}

TEST(MimeMultiPart, BoundaryIsTheMd5OfOneByte)
{
    // One byte has 256 values, so the 256 digests collected here are all the boundaries there can
    // be. The test leaves open which byte a container hashes and looks at twenty of them.
    QSet<QString> possible;
    for (int b = 0; b < 256; ++b) {
        // Values above 127 may turn negative in a signed char but keep their bits. The length 1 is
        // needed because the byte has no terminating zero after it.
        const char byte = static_cast<char>(b);
        possible.insert(QString::fromLatin1(QCryptographicHash::hash(QByteArray(&byte, 1), QCryptographicHash::Md5).toHex()));
    }
    for (int i = 0; i < 20; ++i) {
        MimeMultiPart multi(MimeMultiPart::Mixed);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(multi.getBoundary()).hasMatch());
        EXPECT_TRUE(possible.contains(multi.getBoundary())) << multi.getBoundary().toStdString();
    }
}

TEST(MimeMultiPart, EmptyContainerRendersOnlyTheClosingDelimiter)
{
    MimeMultiPart multi(MimeMultiPart::Related);
    // The boundary is read back from the container, since it cannot be foretold. With no parts
    // there is no opening delimiter. Two line ends follow the closing one: its own and the one
    // that ends the container as a part.
    const QString b = multi.getBoundary();
    EXPECT_EQ(multi.toString(), multipartHeader(QStringLiteral("multipart/related"), b) + QStringLiteral("--") + b
                                    + QStringLiteral("--\r\n\r\n"));
}

TEST(MimeMultiPart, RendersItsPartsBetweenDelimiters)
{
    MimeText one(QStringLiteral("one"));
    MimeText two(QString::fromUtf8("zwei ü"));
    two.setEncoding(MimePart::EncodingQuotedPrintable);
    MimeMultiPart multi(MimeMultiPart::Alternative);
    // The container takes an address and does not own the part, which lives on the stack here and
    // must still exist when the container renders.
    multi.addPart(&one);
    multi.addPart(&two);
    ASSERT_EQ(multi.getParts().size(), 2);
    const QString b = multi.getBoundary();
    // Inside the container a part looks just as it does alone, closing CR LF included, and that
    // line end puts the next delimiter at the start of a line.
    EXPECT_EQ(multi.toString(),
              multipartHeader(QStringLiteral("multipart/alternative"), b)
                  + QStringLiteral("--") + b + QStringLiteral("\r\n")
                  + textHeader + QStringLiteral("one\r\n")
                  + QStringLiteral("--") + b + QStringLiteral("\r\n")
                  + QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n"
                                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                   "zwei =C3=BC\r\n")
                  + QStringLiteral("--") + b + QStringLiteral("--\r\n\r\n"));
}

TEST(MimeMultiPart, TypeNamesAndTypeChange)
{
    // Indexed by the enum's value, so the names must stand in the order of the enumerators, with
    // Mixed as 0 and no gaps up to Encrypted.
    const char* const names[] = {"multipart/mixed", "multipart/digest", "multipart/alternative", "multipart/related",
                                 "multipart/report", "multipart/signed", "multipart/encrypted"};
    for (int t = MimeMultiPart::Mixed; t <= MimeMultiPart::Encrypted; ++t) {
        MimeMultiPart multi(static_cast<MimeMultiPart::MultiPartType>(t));
        EXPECT_EQ(multi.getContentType(), QString::fromLatin1(names[t]));
        EXPECT_EQ(multi.getMimeType(), t);
    }
    MimeMultiPart multi(MimeMultiPart::Mixed);
    const QString b = multi.getBoundary();
    // The type is changed before the first toString(), so no prepare() is needed. The boundary is
    // made once per container and outlives the change.
    multi.setMimeType(MimeMultiPart::Signed);
    EXPECT_EQ(multi.getMimeType(), MimeMultiPart::Signed);
    EXPECT_EQ(multi.getBoundary(), b);
    EXPECT_TRUE(multi.toString().startsWith(multipartHeader(QStringLiteral("multipart/signed"), b)));
}

// A container renders its parts anew whenever it is itself prepared, but
// preparing only a part inside it does not change the container's text.
TEST(MimeMultiPart, PreparesItsPartsEachTimeItIsPrepared)
{
    MimeText text(QStringLiteral("old"));
    MimeMultiPart multi(MimeMultiPart::Mixed);
    multi.addPart(&text);
    const QString first = multi.toString();
    // The line ends around the word make sure that it is a whole body line.
    EXPECT_TRUE(first.contains(QStringLiteral("\r\nold\r\n")));

    text.setText(QStringLiteral("new"));
    // This renders the part anew, but the container still holds the text it put together before.
    text.prepare();
    EXPECT_EQ(multi.toString(), first);

    MimeText late(QStringLiteral("late"));
    // A part added after rendering is not seen either until the container is prepared.
    multi.addPart(&late);
    EXPECT_EQ(multi.toString(), first);

    multi.prepare();
    const QString again = multi.toString();
    EXPECT_TRUE(again.contains(QStringLiteral("\r\nnew\r\n")));
    EXPECT_TRUE(again.contains(QStringLiteral("\r\nlate\r\n")));
    // A boundary is made of hex digits and cannot contain "old" by chance, so the word would have
    // to come from a part's stale text.
    EXPECT_FALSE(again.contains(QStringLiteral("old")));
}

} // namespace
