#include "icontheme.h"

#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>

namespace Pharolux {

void ensureIconTheme()
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return;

    // Some platforms search only the built-in resources; add the icon
    // directories of the XDG data directories.
    QStringList searchPaths = QIcon::themeSearchPaths();
    const QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& dataDir : dataDirs) {
        const QString icons = dataDir + QLatin1String("/icons");
        if (!searchPaths.contains(icons))
            searchPaths.append(icons);
    }
    QIcon::setThemeSearchPaths(searchPaths);

    // Breeze has both icons of the dialog; Adwaita, Debian's default, lacks
    // the page icon but has the window icon.
    const QStringList candidates = {QStringLiteral("breeze"), QStringLiteral("Adwaita")};
    for (const QString& theme : candidates) {
        for (const QString& path : searchPaths) {
            if (QFileInfo::exists(path + QLatin1Char('/') + theme + QLatin1String("/index.theme"))) {
                QIcon::setThemeName(theme);
                return;
            }
        }
    }
}

} // namespace Pharolux
