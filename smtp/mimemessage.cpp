#include "mimemessage.h"

#include "localhostname.h"

#include <QLocale>
#include <QRandomGenerator>

#include <cstring>
#include <typeinfo>

MimeMessage::MimeMessage(bool createAutoMimeContent)
    : sender(nullptr)
    , content(nullptr)
    , ownsContent(false)
    , headerEncoding(MimePart::Encoding8Bit)
    , date(QDateTime::currentDateTime())
{
    const QString domain = LocalHostName::fullyQualified();
    messageId = createMessageId(domain.isEmpty() ? QStringLiteral("localhost") : domain);
    if (createAutoMimeContent) {
        content = new MimeMultiPart(MimeMultiPart::Related);
        ownsContent = true;
    }
}

MimeMessage::~MimeMessage()
{
    if (ownsContent)
        delete content;
}

void MimeMessage::setSender(EmailAddress *value) { sender = value; }
EmailAddress *MimeMessage::getSender() const { return sender; }

void MimeMessage::addRecipient(EmailAddress *recipient, RecipientType type)
{
    switch (type) {
    case To:
        recipientsTo.append(recipient);
        break;
    case Cc:
        recipientsCc.append(recipient);
        break;
    case Bcc:
        recipientsBcc.append(recipient);
        break;
    }
}

void MimeMessage::addTo(EmailAddress *recipient) { recipientsTo.append(recipient); }
void MimeMessage::addCc(EmailAddress *recipient) { recipientsCc.append(recipient); }
void MimeMessage::addBcc(EmailAddress *recipient) { recipientsBcc.append(recipient); }

const QList<EmailAddress *> &MimeMessage::getRecipients(RecipientType type) const
{
    switch (type) {
    case Cc:
        return recipientsCc;
    case Bcc:
        return recipientsBcc;
    default:
        return recipientsTo;
    }
}

void MimeMessage::setSubject(const QString &value) { subject = value; }
const QString &MimeMessage::getSubject() const { return subject; }

void MimeMessage::setHeaderEncoding(MimePart::Encoding value) { headerEncoding = value; }

void MimeMessage::setContent(MimePart *part)
{
    if (ownsContent) {
        ownsContent = false;
        delete content;
    }
    content = part;
}

MimePart *MimeMessage::getContent() { return content; }

void MimeMessage::addPart(MimePart *part)
{
    // Exactly a container, not something derived from one. A missing
    // top-level part makes typeid throw std::bad_typeid.
    if (typeid(*content) == typeid(MimeMultiPart))
        static_cast<MimeMultiPart *>(content)->addPart(part);
}

const QList<MimePart *> &MimeMessage::getParts() const
{
    if (typeid(*content) == typeid(MimeMultiPart))
        return static_cast<const MimeMultiPart *>(content)->getParts();
    singlePart.clear();
    singlePart.append(content);
    return singlePart;
}

namespace {

// Printable ASCII only: what a header may carry without encoding.
bool plainAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// A display name that needs quotes: one with a character that is special
// in an address (RFC 5322, 3.2.3).
bool needsQuotes(const QString &name)
{
    for (const QChar c : name) {
        if (QStringLiteral("()<>[]:;@\\,.\"").contains(c))
            return true;
    }
    return false;
}

QString quoted(const QString &name)
{
    QString out = name;
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Q encoding of one character's bytes, safe inside a phrase too (RFC 2047,
// 5): letters, digits and "!*+-/" stay, a space becomes "_", all else is
// written as "=" and two hexadecimal digits.
QString qEncoded(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b == ' ')
            out += QLatin1Char('_');
        else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || (b != 0 && std::strchr("!*+-/", b)))
            out += QLatin1Char(ch);
        else
            out += QStringLiteral("=%1").arg(static_cast<uint>(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

const int maxHeaderLineLength = 78;
// Below the 75 that RFC 2047 allows, so that the first word fits on the line
// of its field name ("Subject: " and an encoded word within 78).
const int maxEncodedWordLength = 66;

// Folds a header line at its spaces (never inside a quoted string) so that
// its lines stay within 78 characters where the words allow it.
QString folded(const QString &line)
{
    if (line.size() <= maxHeaderLineLength)
        return line + QLatin1String("\r\n");
    QStringList words;
    QString current;
    bool inQuotes = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes && c == QLatin1Char('\\') && i + 1 < line.size()) {
            current += c;
            current += line.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        if (c == QLatin1Char(' ') && !inQuotes) {
            words.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    words.append(current);

    // The field name and the first word stay together: a value that starts
    // on a continuation line is read with a leading space by some readers.
    QString out = words.takeFirst();
    if (!words.isEmpty())
        out += QLatin1Char(' ') + words.takeFirst();
    int length = out.size();
    for (const QString &word : words) {
        // A line of white space alone is not allowed, so runs of spaces stay.
        if (!word.isEmpty() && length + 1 + word.size() > maxHeaderLineLength) {
            out += QLatin1String("\r\n ") + word;
            length = 1 + word.size();
        } else {
            out += QLatin1Char(' ') + word;
            length += 1 + word.size();
        }
    }
    return out + QLatin1String("\r\n");
}

// The date as RFC 5322 writes it, with English names whatever the locale.
QString rfc5322Date(const QDateTime &date)
{
    const int offset = date.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    return QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss "))
        + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void MimeMessage::setDate(const QDateTime &value) { date = value; }
const QDateTime &MimeMessage::getDate() const { return date; }

void MimeMessage::setMessageId(const QString &value) { messageId = value; }
const QString &MimeMessage::getMessageId() const { return messageId; }

QString MimeMessage::createMessageId(const QString &domain)
{
    // Time and 64 random bits: unique without any state kept.
    return QString::number(QDateTime::currentMSecsSinceEpoch(), 36) + QLatin1Char('.')
        + QString::number(QRandomGenerator::system()->generate64(), 36) + QLatin1Char('@') + domain;
}

QString MimeMessage::encodedWords(const QString &text, bool base64) const
{
    // The label says utf-8, so the bytes are UTF-8. A word never splits a character.
    const QString prefix = base64 ? QStringLiteral("=?utf-8?B?") : QStringLiteral("=?utf-8?Q?");
    const int room = maxEncodedWordLength - prefix.size() - 2;
    QStringList words;
    QByteArray pending; // base64: the bytes of the current word
    QString current;    // Q: the encoded text of the current word
    for (int i = 0; i < text.size(); ++i) {
        QString character(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            character += text.at(++i);
        const QByteArray bytes = character.toUtf8();
        if (base64) {
            if (!pending.isEmpty() && (pending.size() + bytes.size() + 2) / 3 * 4 > room) {
                words.append(QString::fromLatin1(pending.toBase64()));
                pending.clear();
            }
            pending += bytes;
        } else {
            const QString encoded = qEncoded(bytes);
            if (!current.isEmpty() && current.size() + encoded.size() > room) {
                words.append(current);
                current.clear();
            }
            current += encoded;
        }
    }
    if (base64)
        words.append(QString::fromLatin1(pending.toBase64()));
    else
        words.append(current);

    QString out;
    for (const QString &word : words) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += prefix + word + QLatin1String("?=");
    }
    return out;
}

QString MimeMessage::headerText(const QString &text) const
{
    switch (headerEncoding) {
    case MimePart::EncodingBase64:
        return encodedWords(text, true);
    case MimePart::EncodingQuotedPrintable:
        return encodedWords(text, false);
    default:
        // Raw bytes beyond ASCII are not allowed in a header.
        return plainAscii(text) ? text : encodedWords(text, false);
    }
}

QString MimeMessage::mailbox(const EmailAddress &address) const
{
    const QString name = address.getName();
    QString shownName;
    if (!name.isEmpty()) {
        const bool plain = headerEncoding != MimePart::EncodingBase64 && headerEncoding != MimePart::EncodingQuotedPrintable
            && plainAscii(name);
        shownName = QLatin1String(" ") + (plain && needsQuotes(name) ? quoted(name) : headerText(name));
    }
    return shownName + QLatin1String(" <") + address.getAddress() + QLatin1String(">");
}

QString MimeMessage::addressList(const QList<EmailAddress *> &list) const
{
    QString out;
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += QLatin1String(",");
        out += mailbox(*list.at(i));
    }
    return out;
}

QString MimeMessage::toString()
{
    QString mime;
    // Without a sender there is no From line rather than a broken one.
    if (sender)
        mime += folded(QLatin1String("From:") + mailbox(*sender));
    mime += folded(QLatin1String("To:") + addressList(recipientsTo));
    if (!recipientsCc.isEmpty())
        mime += folded(QLatin1String("Cc:") + addressList(recipientsCc));
    mime += folded(QLatin1String("Subject: ") + headerText(subject));
    mime += QLatin1String("Date: ") + rfc5322Date(date) + QLatin1String("\r\n");
    mime += folded(QLatin1String("Message-ID: <") + messageId + QLatin1String(">"));
    mime += QLatin1String("MIME-Version: 1.0\r\n");
    if (content) {
        QString body = content->toString();
        // A part ends with the line end that belongs to the delimiter after
        // it in a container; alone in a message it would add an empty line.
        if (typeid(*content) != typeid(MimeMultiPart) && body.endsWith(QLatin1String("\r\n")))
            body.chop(2);
        mime += body;
    }
    return mime;
}
