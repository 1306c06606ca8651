#ifndef MIMEPART_H
#define MIMEPART_H

#include "mimecontentformatter.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// One body part of an e-mail: its header fields, raw content and rendering
// into MIME text. A part is rendered once; later changes show only after an
// explicit prepare().
class MimePart : public QObject
{
    Q_OBJECT

public:
    enum Encoding {
        Encoding7Bit = 0,
        Encoding8Bit = 1,
        EncodingBase64 = 2,
        EncodingQuotedPrintable = 3
    };

    MimePart();
    ~MimePart() override;

    const QString &getHeader() const;
    void setHeader(const QString &header);
    void addHeaderLine(const QString &line);

    const QByteArray &getContent() const;
    void setContent(const QByteArray &content);

    const QString &getContentId() const;
    void setContentId(const QString &contentId);

    const QString &getContentName() const;
    void setContentName(const QString &contentName);

    const QString &getContentType() const;
    void setContentType(const QString &contentType);

    const QString &getCharset() const;
    void setCharset(const QString &charset);

    Encoding getEncoding() const;
    void setEncoding(Encoding encoding);

    MimeContentFormatter &getContentFormatter();

    virtual QString toString();
    virtual void prepare();

protected:
    // The parameters of the Content-Type line, each as "name=value".
    virtual QStringList contentTypeParameters() const;

    QString header;
    QByteArray content;
    QString contentId;
    QString contentName;
    QString contentType;
    QString charset;
    QString boundary;
    Encoding encoding;
    QString renderedText;
    bool prepared;
    MimeContentFormatter formatter;
};

#endif
