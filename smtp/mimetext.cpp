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
    // UTF-8 matches the charset the part declares.
    content = text.toUtf8();
    MimePart::prepare();
}
