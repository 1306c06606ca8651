#ifndef PHAROLUX_CHECKSETTINGSFILE_H
#define PHAROLUX_CHECKSETTINGSFILE_H

#include <QString>

#include <memory>

class KCoreConfigSkeleton;
class QTemporaryDir;
class QWidget;

namespace Pharolux {

// A private settings file with the values a dialog shows, saved or not, for
// a program that reads settings from a file. It lives in a directory of its
// own (mode 0700) under the user's runtime directory, or else the temporary
// directory; the file has mode 0600 and may hold passwords. Both go with the
// object.
class CheckSettingsFile
{
public:
    // Each setting of the skeleton from its "kcfg_" field in `page`, where
    // there is one, else from the skeleton. Written in the file's own format,
    // under each setting's group and key.
    CheckSettingsFile(KCoreConfigSkeleton* skeleton, const QWidget* page);
    ~CheckSettingsFile();

    CheckSettingsFile(const CheckSettingsFile&) = delete;
    CheckSettingsFile& operator=(const CheckSettingsFile&) = delete;

    // Empty when the file could not be made; then errorString() says why.
    QString path() const { return filePath; }
    QString errorString() const { return error; }

private:
    bool write(KCoreConfigSkeleton* skeleton, const QWidget* page);

    std::unique_ptr<QTemporaryDir> directory;
    QString filePath;
    QString error;
};

} // namespace Pharolux

#endif
