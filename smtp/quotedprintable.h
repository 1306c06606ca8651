#ifndef QUOTEDPRINTABLE_H
#define QUOTEDPRINTABLE_H

#include <QByteArray>
#include <QString>

// Quoted-printable conversion of single bytes. Line length is the business of
// MimeContentFormatter: encode never breaks lines.
class QuotedPrintable
{
public:
    static QString encode(const QByteArray &input);
    static QByteArray decode(const QString &input);

private:
    QuotedPrintable() = delete;
};

#endif
