/*
 * Holds one mailbox that messages refer to by pointer, so it must outlive them, and a later change
 * shows in the next header written.
 */
#ifndef EMAILADDRESS_H
#define EMAILADDRESS_H

#include <QObject>
#include <QString>

// A mailbox address with an optional display name.
class EmailAddress : public QObject
{
    Q_OBJECT

public:
    // The address comes first; swapped arguments would still compile.
    explicit EmailAddress(const QString &address = QString(), const QString &name = QString());
    ~EmailAddress() override;

    void setName(const QString &name);
    void setAddress(const QString &address);

    const QString &getName() const;
    const QString &getAddress() const;

private:
    QString name;
    QString address;
};

#endif
