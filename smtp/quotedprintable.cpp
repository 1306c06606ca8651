/*
 * Converts between bytes and quoted-printable text. Printable ASCII except "=" stands for itself,
 * and any other byte becomes "=" and two hexadecimal digits. Text is encoded line by line through
 * the plain byte encoder, while decoding is lenient and keeps malformed escapes.
 */
#include "quotedprintable.h"

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// Value of an upper-case hexadecimal digit, -1 for anything else.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString QuotedPrintable::encode(const QByteArray &input)
{
    QString output;
    output.reserve(input.size() * 3);
    for (const char ch : input) {
        // As unsigned, bytes from 0x80 up give table indexes from 0 to 15: 0xE9 becomes "=E9".
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b == 0x20 || (b >= 0x21 && b <= 0x7E && b != 0x3D)) {
            output.append(QLatin1Char(static_cast<char>(b)));
        } else {
            output.append(QLatin1Char('='));
            output.append(QLatin1Char(hexDigits[b >> 4]));
            output.append(QLatin1Char(hexDigits[b & 0x0F]));
        }
    }
    return output;
}

QString QuotedPrintable::encodeText(const QByteArray &input)
{
    QString output;
    output.reserve(input.size() * 3);
    const int length = input.size();
    int lineStart = 0;
    // Running to i == length flushes the last line, which has no line break after it.
    for (int i = 0; i <= length; ++i) {
        const bool lineBreak = i + 1 < length && input.at(i) == '\r' && input.at(i + 1) == '\n';
        if (i < length && !lineBreak)
            continue;
        QString line = encode(input.mid(lineStart, i - lineStart));
        // Only a space needs care, as encode already writes a tab as "=09". Replacing the last one
        // is enough: "a " before a break becomes "a=20".
        if (line.endsWith(QLatin1Char(' ')))
            line.replace(line.size() - 1, 1, QLatin1String("=20"));
        output += line;
        if (lineBreak) {
            output += QLatin1String("\r\n");
            ++i;
        }
        lineStart = i + 1;
    }
    return output;
}

QByteArray QuotedPrintable::decode(const QString &input)
{
    QByteArray output;
    output.reserve(input.size());
    const int length = input.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = input.at(i);
        if (c.unicode() > 0xFF) {
            output.append('\0');
        } else if (c == QLatin1Char('=')) {
            // Digits past the end count as invalid, so a cut-off escape never reads beyond the
            // input.
            const int high = i + 1 < length ? hexValue(input.at(i + 1)) : -1;
            const int low = i + 2 < length ? hexValue(input.at(i + 2)) : -1;
            if (high >= 0 && low >= 0) {
                // For "=3D" this gives 3 * 16 + 13 = 61, the "=" itself.
                output.append(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                // Not an escape we wrote: keep the "=" and read on from the next character.
                output.append('=');
            }
        } else {
            output.append(static_cast<char>(c.unicode()));
        }
    }
    return output;
}
