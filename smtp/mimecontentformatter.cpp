#include "mimecontentformatter.h"

MimeContentFormatter::MimeContentFormatter(int maxLength)
    : maxLength(maxLength)
{
}

void MimeContentFormatter::setMaxLength(int length)
{
    maxLength = length;
}

int MimeContentFormatter::getMaxLength() const
{
    return maxLength;
}

QString MimeContentFormatter::format(const QString &content, bool quotedPrintable) const
{
    QString out;
    out.reserve(content.size() + content.size() / 25 + 3);
    int n = 0; // characters on the current output line
    const int length = content.size();
    for (int i = 0; i < length; ++i) {
        const QChar ch = content.at(i);
        ++n;
        if (quotedPrintable && ch == QLatin1Char('\r') && i + 1 < length && content.at(i + 1) == QLatin1Char('\n')) {
            // A hard line break of encoded text: it ends the line and takes no room on it.
            out.append(QLatin1String("\r\n"));
            ++i;
            n = 0;
        } else if (!quotedPrintable) {
            if (n > maxLength) {
                out.append(QLatin1String("\r\n"));
                n = 1;
            }
            out.append(ch);
        } else if (ch == QLatin1Char('\n')) {
            out.append(ch);
            n = 0;
        } else {
            // An escape triplet must not be split: the "=", its two digits
            // and the soft break's own "=" have to fit on the line.
            if (n >= maxLength || (ch == QLatin1Char('=') && n >= maxLength - 2)) {
                out.append(QLatin1String("=\r\n"));
                n = 1;
            }
            out.append(ch);
        }
    }
    return out;
}
