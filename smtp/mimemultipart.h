#ifndef MIMEMULTIPART_H
#define MIMEMULTIPART_H

#include "mimepart.h"

#include <QList>

// A container of body parts separated by a boundary. The parts belong to the
// caller; the container never deletes them.
class MimeMultiPart : public MimePart
{
    Q_OBJECT

public:
    enum MultiPartType {
        Mixed = 0,
        Digest = 1,
        Alternative = 2,
        Related = 3,
        Report = 4,
        Signed = 5,
        Encrypted = 6
    };

    // Media type of each MultiPartType, indexed by its value.
    static const char *const MULTI_PART_NAMES[7];

    explicit MimeMultiPart(MultiPartType type = Related);
    ~MimeMultiPart() override;

    void addPart(MimePart *part);
    const QList<MimePart *> &getParts() const;

    void setMimeType(MultiPartType type);
    MultiPartType getMimeType() const;

    const QString &getBoundary() const;

    void prepare() override;

protected:
    // A related container also names the type of its root, the first part
    // (RFC 2387).
    QStringList contentTypeParameters() const override;

    QList<MimePart *> parts;
    MultiPartType mimeType;
};

#endif
