#include "mimetext.h"

MimeText::MimeText(const QString &txt)
    : text(txt)
{
    contentType = QStringLiteral("text/plain");
    charset = QStringLiteral("utf-8");
    encoding = Encoding8Bit;
}

MimeText::~MimeText() = default;

void MimeText::setText(const QString &txt) { text = txt; }
const QString &MimeText::getText() const { return text; }

void MimeText::prepare()
{
    // UTF-8 matches the charset the part declares. Text travels in its
    // canonical form, with CR LF line breaks (RFC 2046, 4.1.1).
    QString canonical;
    canonical.reserve(text.size() + text.size() / 32);
    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            canonical += QLatin1String("\r\n");
            if (c == QLatin1Char('\r') && i + 1 < length && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            canonical += c;
        }
    }
    content = canonical.toUtf8();
    MimePart::prepare();
}
