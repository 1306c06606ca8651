/*
 * Renders one body part as MIME text: the Content-Type line, the transfer encoding, an optional
 * Content-ID, extra header lines, a blank line and the encoded body. The setters only store
 * values, and prepare turns them into renderedText. Subclasses hook in by filling content before
 * they call the base prepare, or by extending the list of Content-Type parameters.
 */
#include "mimepart.h"

#include "quotedprintable.h"

#include <cstring>

namespace {

// The bytes of a raw body up to its first zero byte, read as text.
QString textOf(const QByteArray &bytes)
{
    // The scan is bounded by the array's size, so content without a zero byte is taken whole.
    return QString::fromUtf8(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size())));
}

QLatin1String encodingName(MimePart::Encoding encoding)
{
    switch (encoding) {
    case MimePart::Encoding7Bit:
        return QLatin1String("7bit\r\n");
    case MimePart::Encoding8Bit:
        return QLatin1String("8bit\r\n");
    case MimePart::EncodingBase64:
        return QLatin1String("base64\r\n");
    case MimePart::EncodingQuotedPrintable:
        return QLatin1String("quoted-printable\r\n");
    }
    // A value outside the enumeration leaves the field empty but still ends its line.
    return QLatin1String("\r\n");
}

// Header lines are folded beyond this length (RFC 5322, 2.1.1).
const int maxHeaderLineLength = 78;

} // namespace

MimePart::MimePart()
    : encoding(Encoding7Bit)
    , prepared(false)
    , formatter(76)
{
}

MimePart::~MimePart() = default;

const QString &MimePart::getHeader() const { return header; }
// The value is rendered as it stands. If it is not empty it must end with CR LF, or the blank line
// between header and body is lost.
void MimePart::setHeader(const QString &value) { header = value; }
void MimePart::addHeaderLine(const QString &line) { header += line + QLatin1String("\r\n"); }

const QByteArray &MimePart::getContent() const { return content; }
void MimePart::setContent(const QByteArray &value) { content = value; }

const QString &MimePart::getContentId() const { return contentId; }
void MimePart::setContentId(const QString &value) { contentId = value; }

const QString &MimePart::getContentName() const { return contentName; }
void MimePart::setContentName(const QString &value) { contentName = value; }

const QString &MimePart::getContentType() const { return contentType; }
void MimePart::setContentType(const QString &value) { contentType = value; }

const QString &MimePart::getCharset() const { return charset; }
void MimePart::setCharset(const QString &value) { charset = value; }

MimePart::Encoding MimePart::getEncoding() const { return encoding; }
void MimePart::setEncoding(Encoding value) { encoding = value; }

MimeContentFormatter &MimePart::getContentFormatter() { return formatter; }

QStringList MimePart::contentTypeParameters() const
{
    QStringList parameters;
    if (!contentName.isEmpty())
        parameters.append(QLatin1String("name=\"") + contentName + QLatin1String("\""));
    if (!charset.isEmpty())
        parameters.append(QLatin1String("charset=") + charset);
    if (!boundary.isEmpty())
        parameters.append(QLatin1String("boundary=") + boundary);
    return parameters;
}

QString MimePart::toString()
{
    // The call is virtual, so a subclass builds its content first, even when the part is held as a
    // MimePart.
    if (!prepared)
        prepare();
    return renderedText;
}

void MimePart::prepare()
{
    renderedText.clear();

    // Type and parameters on one line while it stays short, else one
    // parameter per continuation line.
    QString typeLine = QLatin1String("Content-Type: ") + contentType;
    int lineLength = typeLine.size();
    for (const QString &parameter : contentTypeParameters()) {
        // The 2 counts the "; " before the parameter. For multipart/related the line starts at 31
        // characters; a boundary parameter of 41 makes 74 and stays, but type="text/plain" would
        // make 93 and moves to a new line, whose length is then 18 with its leading space.
        if (lineLength + 2 + parameter.size() > maxHeaderLineLength) {
            typeLine += QLatin1String(";\r\n ") + parameter;
            lineLength = 1 + parameter.size();
        } else {
            typeLine += QLatin1String("; ") + parameter;
            lineLength += 2 + parameter.size();
        }
    }
    renderedText += typeLine + QLatin1String("\r\n");

    renderedText += QLatin1String("Content-Transfer-Encoding: ") + encodingName(encoding);

    if (!contentId.isEmpty())
        renderedText += QLatin1String("Content-ID: <") + contentId + QLatin1String(">\r\n");

    // The added CR LF forms the blank line that ends the header fields.
    renderedText += header + QLatin1String("\r\n");

    switch (encoding) {
    case Encoding7Bit:
        // Characters that Latin-1 cannot hold become "?".
        renderedText += QString::fromLatin1(textOf(content).toLatin1());
        break;
    case Encoding8Bit:
        renderedText += textOf(content);
        break;
    case EncodingBase64:
        // Unlike the two cases above, this encodes the whole content, zero bytes included.
        renderedText += formatter.format(QString::fromLatin1(content.toBase64()), false);
        break;
    case EncodingQuotedPrintable:
        // Text keeps its line breaks as line breaks; anything else is bytes.
        if (contentType.startsWith(QLatin1String("text/"), Qt::CaseInsensitive))
            renderedText += formatter.format(QuotedPrintable::encodeText(content), true);
        else
            renderedText += formatter.format(QuotedPrintable::encode(content), true);
        break;
    }

    // Ends the last line of the body, so that a delimiter added by a container starts on its own
    // line.
    renderedText += QLatin1String("\r\n");
    prepared = true;
}
