#ifndef MIMEMESSAGE_H
#define MIMEMESSAGE_H

#include "emailaddress.h"
#include "mimemultipart.h"
#include "mimepart.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// A whole e-mail: sender, recipients, subject, date, message id and one
// top-level part. The message owns only the multipart container it created
// itself; addresses and parts stay the caller's.
//
// The header is written as RFC 5322 and 2047 want it: lines longer than 78
// characters are folded, names and a subject outside printable ASCII go out
// as encoded words of at most 75 characters, names with special characters
// are quoted.
class MimeMessage : public QObject
{
public:
    enum RecipientType {
        To = 0,
        Cc = 1,
        Bcc = 2
    };

    explicit MimeMessage(bool createAutoMimeContent = true);
    ~MimeMessage() override;

    MimeMessage(const MimeMessage &) = delete;
    MimeMessage &operator=(const MimeMessage &) = delete;

    void setSender(EmailAddress *sender);
    EmailAddress *getSender() const;

    void addRecipient(EmailAddress *recipient, RecipientType type = To);
    void addTo(EmailAddress *recipient);
    void addCc(EmailAddress *recipient);
    void addBcc(EmailAddress *recipient);
    const QList<EmailAddress *> &getRecipients(RecipientType type = To) const;

    void setSubject(const QString &subject);
    const QString &getSubject() const;

    void setHeaderEncoding(MimePart::Encoding encoding);

    // The Date field; the time the message was created unless set.
    void setDate(const QDateTime &date);
    const QDateTime &getDate() const;

    // The Message-ID field without its angle brackets; unique from the
    // start, with the machine's domain on the right.
    void setMessageId(const QString &messageId);
    const QString &getMessageId() const;
    // A new unique id with the domain given on the right of the "@".
    static QString createMessageId(const QString &domain);

    void setContent(MimePart *content);
    MimePart *getContent();

    void addPart(MimePart *part);
    const QList<MimePart *> &getParts() const;

    virtual QString toString();

protected:
    EmailAddress *sender;
    QList<EmailAddress *> recipientsTo;
    QList<EmailAddress *> recipientsCc;
    QList<EmailAddress *> recipientsBcc;
    QString subject;
    MimePart *content;
    bool ownsContent;
    MimePart::Encoding headerEncoding;
    QDateTime date;
    QString messageId;

private:
    // The text as the header encoding writes it: plain, or as an encoded word.
    QString headerText(const QString &text) const;
    // The display name (if any) and the address in angle brackets.
    QString mailbox(const EmailAddress &address) const;
    // Encoded words of at most 75 characters each, joined by spaces.
    QString encodedWords(const QString &text, bool base64) const;
    QString addressList(const QList<EmailAddress *> &list) const;

    // Backs the one-element list that getParts() hands out for a top-level
    // part that is not a container.
    mutable QList<MimePart *> singlePart;
};

#endif
