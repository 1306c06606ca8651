#ifndef PHAROLUX_OWNERONLYCONFIGSKELETON_H
#define PHAROLUX_OWNERONLYCONFIGSKELETON_H

#include <KConfigSkeleton>
#include <KSharedConfig>

#include <QString>

namespace Pharolux {

// A settings skeleton whose file is readable and writable by its owner only,
// whoever saves through it: the file may hold the broker password.
class OwnerOnlyConfigSkeleton : public KConfigSkeleton
{
public:
    explicit OwnerOnlyConfigSkeleton(KSharedConfig::Ptr config);

    // The absolute path of the file the framework reads and writes.
    static QString resolvedFilePath(const KSharedConfig::Ptr& config);

    // Creates the file (and its directory) with mode 0600 if it is missing,
    // otherwise sets its mode to 0600. The framework keeps the mode of an
    // existing file when it replaces the file on save.
    static void restrictFile(const QString& path);

protected:
    // Runs before the framework writes the file: only when something is about
    // to be written is the file made (or made private).
    bool usrSave() override;
};

} // namespace Pharolux

#endif
