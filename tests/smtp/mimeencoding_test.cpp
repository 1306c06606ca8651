/*
 * Checks the two steps that turn bytes into mail body lines: quoted-printable encoding, and
 * cutting the encoded text to a maximum length. Most tests run a table of inputs and exact
 * outputs, naming the input when a case fails. One test chains both steps over pseudo-random
 * bytes, then removes the soft breaks and decodes. That order matters, because the decoder leaves
 * soft breaks in place.
 */
#include "mimecontentformatter.h"
#include "quotedprintable.h"

#include "peers.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace {

// Takes ints because a value such as 0xFF in a braced list of char would be a narrowing error
// where char is signed. Zero bytes become data here instead of ending a string literal.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

struct EncodeCase
{
    QByteArray input;
    QString expected;
};

TEST(QuotedPrintable, EncodesByteByByteWithoutLineBreaks)
{
    // Tab, CR and LF are escaped, while a space stays even before a line end. "?" and "_" stay
    // too, unlike in the header form of the encoding. The 200 x remain one line, since cutting is
    // left to the formatter.
    const std::vector<EncodeCase> cases = {
        {QByteArray(), QString()},
        {bytes({0x7F, 0xFF, 0x09, 0x20, 0x7E, 0x3A, 0x3F, 0x5F}), QStringLiteral("=7F=FF=09 ~:?_")},
        {QByteArray("a=b\r\n"), QStringLiteral("a=3Db=0D=0A")},
        {QByteArray("trailing space \n"), QStringLiteral("trailing space =0A")},
        {bytes({0x00, 0x1F, 0x21, 0x3C, 0x3E, 0x80}), QStringLiteral("=00=1F!<>=80")},
        {QString::fromUtf8("Grüße").toUtf8(), QStringLiteral("Gr=C3=BC=C3=9Fe")},
        {QByteArray(200, 'x'), QString(200, QLatin1Char('x'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedPrintable::encode(c.input), c.expected) << c.input.toHex().constData();
}

struct DecodeCase
{
    QString input;
    QByteArray expected;
};

TEST(QuotedPrintable, Decodes)
{
    // Characters up to 0xFF become the byte of the same value, so 0xE9 gives E9; 0x263A does not
    // fit and gives a zero byte. Escapes need upper-case hex digits: "=3D" is decoded, "=3d" is
    // kept.
    const std::vector<DecodeCase> cases = {
        {QString(), QByteArray()},
        {QStringLiteral("=3D"), QByteArray("=")},
        {QStringLiteral("A=41"), QByteArray("AA")},
        {QString(QChar(0x263A)), QByteArray(1, '\0')},
        {QStringLiteral("=C3=BC ok"), QByteArray("\xC3\xBC ok")},
        {QString(QChar(0xE9)), QByteArray("\xE9")},
        // Malformed escapes keep their "=" and go on with the next character.
        {QStringLiteral("="), QByteArray("=")},
        {QStringLiteral("a=4"), QByteArray("a=4")},
        {QStringLiteral("=3d"), QByteArray("=3d")},
        {QStringLiteral("=\r\nx"), QByteArray("=\r\nx")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedPrintable::decode(c.input), c.expected) << c.input.toStdString();
}

TEST(QuotedPrintable, EveryByteValueSurvivesTheRoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(QuotedPrintable::decode(QuotedPrintable::encode(all)), all);
}

// The content is already encoded. The flag chooses between soft breaks that keep escapes whole and
// plain cuts as for base64.
struct FormatCase
{
    QString content;
    int length;
    bool quotedPrintable;
    QString expected;
};

TEST(MimeContentFormatter, CutsLines)
{
    const QString line72(72, QLatin1Char('a'));
    const QString line73(73, QLatin1Char('a'));
    // In quoted-printable mode the "=" of the soft break counts towards the length, so 6 leaves 5
    // characters. "abc=3Ddef" breaks after "abc", because 3 + 3 is more than 5. With 72 characters
    // before it, an escape ends at 75 and fits; with 73 it would end at 76 and moves. Lengths too
    // small for any character put a break before each one, the first included.
    const std::vector<FormatCase> cases = {
        {QString(), 76, true, QString()},
        {QString(), 76, false, QString()},
        {QStringLiteral("abcdefghijk"), 5, false, QStringLiteral("abcde\r\nfghij\r\nk")},
        {QStringLiteral("abcdef"), 6, false, QStringLiteral("abcdef")},
        {QStringLiteral("abcdef"), 6, true, QStringLiteral("abcde=\r\nf")},
        {QStringLiteral("abcde"), 6, true, QStringLiteral("abcde")},
        {QStringLiteral("abc=3Ddef"), 6, true, QStringLiteral("abc=\r\n=3Dde=\r\nf")},
        // A triplet that still fits stays whole on the line; one more character moves it.
        {line72 + QStringLiteral("=3Dxyz"), 76, true, line72 + QStringLiteral("=3D=\r\nxyz")},
        {line73 + QStringLiteral("=3Dxyz"), 76, true, line73 + QStringLiteral("=\r\n=3Dxyz")},
        // A line feed ends a quoted-printable line and restarts the count.
        {QStringLiteral("abc\ndef"), 4, true, QStringLiteral("abc\ndef")},
        {QStringLiteral("abcd\nef"), 4, true, QStringLiteral("abc=\r\nd\nef")},
        // In base64 mode a line feed is just a character.
        {QStringLiteral("ab\ncd"), 3, false, QStringLiteral("ab\n\r\ncd")},
        {QStringLiteral("ab"), 1, true, QStringLiteral("=\r\na=\r\nb")},
        {QStringLiteral("ab"), 0, false, QStringLiteral("\r\na\r\nb")},
        {QStringLiteral("ab"), -3, false, QStringLiteral("\r\na\r\nb")},
    };
    for (const auto& c : cases) {
        MimeContentFormatter formatter(c.length);
        EXPECT_EQ(formatter.format(c.content, c.quotedPrintable), c.expected)
            << c.content.toStdString() << " / " << c.length << " / " << c.quotedPrintable;
    }
}

TEST(MimeContentFormatter, LengthCanBeChanged)
{
    MimeContentFormatter formatter(76);
    EXPECT_EQ(formatter.getMaxLength(), 76);
    // The new limit holds for the next call of format on the same object.
    formatter.setMaxLength(3);
    EXPECT_EQ(formatter.getMaxLength(), 3);
    EXPECT_EQ(formatter.format(QStringLiteral("abcd"), false), QStringLiteral("abc\r\nd"));
}

// Arbitrary bytes, encoded and cut: no line is longer than 76 characters, no
// escape is split, and removing the soft breaks gives back the bytes.
TEST(MimeContentFormatter, QuotedPrintableLinesStayShortAndLossless)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(4711);
    MimeContentFormatter formatter(76);
    for (int round = 0; round < 50; ++round) {
        QByteArray input;
        const int size = static_cast<int>(random() % 2000);
        for (int i = 0; i < size; ++i)
            input.append(static_cast<char>(random() % 256));
        const QString formatted = formatter.format(QuotedPrintable::encode(input), true);
        // The encoder writes CR and LF as =0D and =0A, so each CR LF found here is a break made by
        // the formatter.
        const QStringList lines = formatted.split(QStringLiteral("\r\n"));
        for (int i = 0; i < lines.size(); ++i) {
            ASSERT_LE(lines[i].size(), 76);
            if (i + 1 < lines.size()) {
                ASSERT_TRUE(lines[i].endsWith(QLatin1Char('=')));
                // The "=" of a soft break never belongs to an escape.
                const QString body = lines[i].left(lines[i].size() - 1);
                // With the soft break's "=" taken off, the last "=" left starts an escape and
                // needs two characters after it. A body "ab=4" would fail: 2 + 3 is more than its
                // size of 4.
                const int lastEscape = body.lastIndexOf(QLatin1Char('='));
                ASSERT_TRUE(lastEscape < 0 || lastEscape + 3 <= body.size()) << lines[i].toStdString();
            }
        }
        QString joined = formatted;
        joined.remove(QStringLiteral("=\r\n"));
        ASSERT_EQ(QuotedPrintable::decode(joined), input);
    }
}

TEST(MimeContentFormatter, Base64LinesAreExactlyTheLength)
{
    // 200 characters give 76 + 76 + 48, with no break after the last line.
    const QString content(200, QLatin1Char('Q'));
    const QStringList lines = MimeContentFormatter(76).format(content, false).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 76);
    EXPECT_EQ(lines[1].size(), 76);
    EXPECT_EQ(lines[2].size(), 48);
}

} // namespace
