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
    // For text in canonical form: every CR LF stays a line break of the
    // encoded text (RFC 2045, 6.7), and a space or tab before a line break
    // or at the end is encoded, so that no transport can strip it. Any
    // other CR or LF is encoded like any other control byte.
    static QString encodeText(const QByteArray &input);
    static QByteArray decode(const QString &input);

private:
    QuotedPrintable() = delete;
};

#endif
