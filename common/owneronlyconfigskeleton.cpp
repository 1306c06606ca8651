/*
 * Sets the mode of a settings file just before KConfig writes it. usrSave() first calls
 * restrictBeforeWrite() and then the base class; the other order would write the values first.
 */
#include "owneronlyconfigskeleton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

OwnerOnlyConfigSkeleton::OwnerOnlyConfigSkeleton(KSharedConfig::Ptr config)
    : KCoreConfigSkeleton(config, nullptr)
{
}

QString OwnerOnlyConfigSkeleton::resolvedFilePath(const KSharedConfig::Ptr& config)
{
    const QString name = config->name();
    // An absolute "/tmp/a.ini" stays as it is; a relative "a.ini" becomes "a.ini" in the user's
    // configuration directory.
    if (QDir::isAbsolutePath(name))
        return name;
    // Relative names live in the per-user directory of the resource type.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + name;
}

void OwnerOnlyConfigSkeleton::restrictBeforeWrite(const KSharedConfig::Ptr& config)
{
    if (!config->isDirty())
        return;
    const QString path = resolvedFilePath(config);
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // The mode given here counts only for a new file; fchmod() covers an existing one, whose
    // contents stay because O_TRUNC is absent.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

bool OwnerOnlyConfigSkeleton::usrSave()
{
    restrictBeforeWrite(sharedConfig());
    return KCoreConfigSkeleton::usrSave();
}

} // namespace Pharolux
