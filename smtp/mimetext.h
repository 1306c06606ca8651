#ifndef MIMETEXT_H
#define MIMETEXT_H

#include "mimepart.h"

// A plain-text body part. Its content is the UTF-8 form of the text, taken
// afresh each time the part is prepared.
class MimeText : public MimePart
{
public:
    explicit MimeText(const QString &text = QString());
    ~MimeText() override;

    void setText(const QString &text);
    const QString &getText() const;

    void prepare() override;

protected:
    QString text;
};

#endif
