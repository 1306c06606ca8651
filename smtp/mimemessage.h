#ifndef MIMEMESSAGE_H
#define MIMEMESSAGE_H

#include "emailaddress.h"
#include "mimemultipart.h"
#include "mimepart.h"

#include <QList>
#include <QObject>
#include <QString>

// A whole e-mail: sender, recipients, subject and one top-level part. The
// message owns only the multipart container it created itself; addresses and
// parts stay the caller's.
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

private:
    // The text as the header encoding writes it: plain, or as an encoded word.
    QString headerText(const QString &text) const;
    // The display name (if any) and the address in angle brackets.
    QString mailbox(const EmailAddress &address) const;
    QString encodedWord(const QString &text) const;
    QString addressList(const QList<EmailAddress *> &list) const;

    // Backs the one-element list that getParts() hands out for a top-level
    // part that is not a container.
    mutable QList<MimePart *> singlePart;
};

#endif
