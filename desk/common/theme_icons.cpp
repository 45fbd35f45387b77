#include "desk/common/theme_icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace glow {

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    static const char* const kTheme = "Adwaita";
    static const int kSizes[] = {16, 22, 24, 32, 48, 64};
    // Full-colour pictures only: the symbolic ones are meant to be recoloured.
    static const char* const kContexts[] = {"legacy",    "actions", "places",
                                            "mimetypes", "devices", "status"};
    QIcon icon;
    const QString file = QString::fromLatin1(name) + QStringLiteral(".png");
    // The platform's search paths, and the XDG data folders for platforms
    // that name none (offscreen, minimal desktops).
    QStringList roots = QIcon::themeSearchPaths();
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        roots << QDir(data).filePath(QStringLiteral("icons"));
    for (const QString& root : roots) {
        const QDir theme(QDir(root).filePath(QLatin1String(kTheme)));
        if (!theme.exists()) continue;
        for (int size : kSizes)
            for (const char* context : kContexts) {
                const QString path =
                    theme.filePath(QStringLiteral("%1x%1/%2/").arg(size).arg(context) + file);
                if (QFileInfo::exists(path)) icon.addFile(path, QSize(size, size));
            }
        if (!icon.isNull()) return icon;
    }
    icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull()) return icon;
    return QApplication::style()->standardIcon(fallback);
}

}  // namespace glow
