#ifndef MIMECONTENTFORMATTER_H
#define MIMECONTENTFORMATTER_H

#include <QObject>
#include <QString>

// Cuts an encoded body into lines of bounded length: plain CR LF cuts for
// base64, soft line breaks for quoted-printable text.
class MimeContentFormatter : public QObject
{
    Q_OBJECT

public:
    explicit MimeContentFormatter(int maxLength = 76);

    void setMaxLength(int length);
    int getMaxLength() const;

    QString format(const QString &content, bool quotedPrintable) const;

protected:
    int maxLength;
};

#endif
