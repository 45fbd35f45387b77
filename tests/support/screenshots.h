// Pictures of the dialogs for a person to look at: saved only when the
// environment variable GLOW_SCREENSHOTS names a folder.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace glow::testing {

inline void saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("GLOW_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + ".png"));
}

}  // namespace glow::testing
