#ifndef PHAROLUX_OWNERONLYCONFIGSKELETON_H
#define PHAROLUX_OWNERONLYCONFIGSKELETON_H

#include <KCoreConfigSkeleton>
#include <KSharedConfig>

#include <QString>

namespace Pharolux {

// A settings skeleton whose file is readable and writable by its owner only,
// whoever saves through it: the file may hold the broker password.
class OwnerOnlyConfigSkeleton : public KCoreConfigSkeleton
{
public:
    explicit OwnerOnlyConfigSkeleton(KSharedConfig::Ptr config);

    // Called before the framework writes pending changes of the file: makes
    // it (and its directory) if missing, with mode 0600, or sets its mode to
    // 0600. The framework keeps the mode of an existing file when it replaces
    // the file. Nothing pending, nothing done.
    static void restrictBeforeWrite(const KSharedConfig::Ptr& config);

protected:
    // Runs before the framework writes the file: only when something is about
    // to be written is the file made (or made private).
    bool usrSave() override;

private:
    // The absolute path of the file the framework reads and writes.
    static QString resolvedFilePath(const KSharedConfig::Ptr& config);
};

} // namespace Pharolux

#endif
