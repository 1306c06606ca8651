#include "mimemessage.h"

#include "quotedprintable.h"

#include <typeinfo>

MimeMessage::MimeMessage(bool createAutoMimeContent)
    : sender(nullptr)
    , content(nullptr)
    , ownsContent(false)
    , headerEncoding(MimePart::Encoding8Bit)
{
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

QString MimeMessage::encodedWord(const QString &text) const
{
    // The label says utf-8, so the bytes are UTF-8.
    const QByteArray bytes = text.toUtf8();
    if (headerEncoding == MimePart::EncodingBase64)
        return QLatin1String("=?utf-8?B?") + QString::fromLatin1(bytes.toBase64()) + QLatin1String("?=");
    QString q = QuotedPrintable::encode(bytes);
    // Inside an encoded word "?" would end the word and "_" stands for a
    // space, so both must be escaped to reach the reader unchanged.
    q.replace(QLatin1String("_"), QLatin1String("=5F"));
    q.replace(QLatin1String("?"), QLatin1String("=3F"));
    q.replace(QLatin1Char(' '), QLatin1Char('_'));
    q.replace(QLatin1String(":"), QLatin1String("=3A"));
    return QLatin1String("=?utf-8?Q?") + q + QLatin1String("?=");
}

QString MimeMessage::headerText(const QString &text) const
{
    switch (headerEncoding) {
    case MimePart::EncodingBase64:
    case MimePart::EncodingQuotedPrintable:
        return encodedWord(text);
    default:
        return text;
    }
}

QString MimeMessage::mailbox(const EmailAddress &address) const
{
    const QString name = address.getName();
    const QString shownName = name.isEmpty() ? QString() : QLatin1String(" ") + headerText(name);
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
        mime += QLatin1String("From:") + mailbox(*sender) + QLatin1String("\r\n");
    mime += QLatin1String("To:") + addressList(recipientsTo) + QLatin1String("\r\n");
    if (!recipientsCc.isEmpty())
        mime += QLatin1String("Cc:") + addressList(recipientsCc) + QLatin1String("\r\n");
    mime += QLatin1String("Subject: ") + headerText(subject) + QLatin1String("\r\n");
    mime += QLatin1String("MIME-Version: 1.0\r\n");
    if (content)
        mime += content->toString();
    return mime;
}
