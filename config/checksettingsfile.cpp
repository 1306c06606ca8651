/*
 * Copies the values shown in a dialog page into a new private settings file. The constructor makes
 * the directory, then the empty file with its mode, and only then has write() fill it. filePath is
 * set after the last step has succeeded, so a path that is not empty stands for a complete file;
 * otherwise error names the step that failed. The directory object removes the file when it goes.
 */
#include "checksettingsfile.h"

#include <KConfig>
#include <KConfigGroup>
#include <KCoreConfigSkeleton>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

namespace {

// A runtime directory is private to the user and lives in memory.
QString privateBase()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The location may have a name and yet be missing or not writable; the temporary directory
    // serves then.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return runtime;
    return QDir::tempPath();
}

// The value of a field as the settings dialog would store it.
QVariant shownValue(const QWidget* field, KConfigSkeletonItem* item)
{
    if (auto* edit = qobject_cast<const QLineEdit*>(field))
        return edit->text();
    if (auto* box = qobject_cast<const QSpinBox*>(field))
        return box->value();
    if (auto* check = qobject_cast<const QCheckBox*>(field))
        return check->isChecked();
    if (auto* list = qobject_cast<const QComboBox*>(field)) {
        // Choices stand in the order of the stored values; the file names them.
        if (auto* choice = dynamic_cast<KCoreConfigSkeleton::ItemEnum*>(item)) {
            // Index 1 gives the name of the second choice. With nothing selected the index is -1,
            // which would be outside the list, so the bare index is returned instead.
            const auto choices = choice->choices();
            const int index = list->currentIndex();
            if (index >= 0 && index < choices.size())
                return choices.at(index).name;
        }
        return list->currentIndex();
    }
    // A kind of field not handled above counts as if there were none: the skeleton's value is
    // taken.
    return item->property();
}

} // namespace

CheckSettingsFile::CheckSettingsFile(KCoreConfigSkeleton* skeleton, const QWidget* page)
    : directory(std::make_unique<QTemporaryDir>(privateBase() + QStringLiteral("/pharolux-check-XXXXXX")))
{
    if (!directory->isValid()) {
        error = QStringLiteral("No temporary directory for the settings: %1").arg(directory->errorString());
        return;
    }
    const QString path = directory->filePath(QStringLiteral("pharolux.ini"));
    // Made owner-only before anything is in it; the writer keeps the mode.
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL refuses a name that already exists, even a symbolic link, so the descriptor belongs
    // to a file made here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    if (write(skeleton, page) && ::chmod(native.constData(), 0600) == 0)
        filePath = path;
    else if (error.isEmpty())
        error = QStringLiteral("Cannot write %1.").arg(path);
}

CheckSettingsFile::~CheckSettingsFile() = default;

bool CheckSettingsFile::write(KCoreConfigSkeleton* skeleton, const QWidget* page)
{
    // SimpleConfig leaves out the global and system-wide settings, so the file is treated on its
    // own.
    KConfig file(directory->filePath(QStringLiteral("pharolux.ini")), KConfig::SimpleConfig);
    const KConfigSkeletonItem::List items = skeleton->items();
    for (KConfigSkeletonItem* item : items) {
        // The field is found by the setting's name, but the entry is written under its key; the
        // two can differ.
        const QWidget* field = page->findChild<QWidget*>(QStringLiteral("kcfg_") + item->name());
        const QVariant value = field ? shownValue(field, item) : item->property();
        KConfigGroup group(&file, item->group());
        group.writeEntry(item->key(), value);
    }
    return file.sync();
}

} // namespace Pharolux
