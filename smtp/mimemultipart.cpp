/*
 * Joins the rendered text of several body parts into one body, which the base class then wraps in
 * header fields. The boundary is set at construction and used both in the Content-Type parameter
 * and in the delimiters, so the two agree. Parts appear in the order they were added.
 */
#include "mimemultipart.h"

#include <QCryptographicHash>
#include <QtGlobal>

const char *const MimeMultiPart::MULTI_PART_NAMES[7] = {
    "multipart/mixed",
    "multipart/digest",
    "multipart/alternative",
    "multipart/related",
    "multipart/report",
    "multipart/signed",
    "multipart/encrypted",
};

MimeMultiPart::MimeMultiPart(MultiPartType type)
    : mimeType(type)
{
    contentType = QString::fromLatin1(MULTI_PART_NAMES[type]);
    // The joined parts may hold any character, and the base's 7bit rendering would turn those
    // outside Latin-1 into "?".
    encoding = Encoding8Bit;

    const char seed = static_cast<char>(qrand() & 0xFF);
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&seed, 1);
    boundary = QString::fromLatin1(md5.result().toHex());
}

MimeMultiPart::~MimeMultiPart() = default;

void MimeMultiPart::addPart(MimePart *part) { parts.append(part); }
const QList<MimePart *> &MimeMultiPart::getParts() const { return parts; }

void MimeMultiPart::setMimeType(MultiPartType type)
{
    mimeType = type;
    contentType = QString::fromLatin1(MULTI_PART_NAMES[type]);
}

MimeMultiPart::MultiPartType MimeMultiPart::getMimeType() const { return mimeType; }

const QString &MimeMultiPart::getBoundary() const { return boundary; }

QStringList MimeMultiPart::contentTypeParameters() const
{
    QStringList parameters = MimePart::contentTypeParameters();
    if (mimeType == Related && !parts.isEmpty())
        parameters.append(QLatin1String("type=\"") + parts.first()->getContentType() + QLatin1String("\""));
    return parameters;
}

void MimeMultiPart::prepare()
{
    content = QByteArray();
    const QByteArray delimiter = QByteArrayLiteral("--") + boundary.toUtf8();
    for (MimePart *part : parts) {
        content += delimiter + QByteArrayLiteral("\r\n");
        // Rendering again here picks up changes made since the part was last rendered; toString
        // alone would return the old text.
        part->prepare();
        content += part->toString().toUtf8();
    }
    content += delimiter + QByteArrayLiteral("--\r\n");
    MimePart::prepare();
}
