/*
 * Implements the file dialog service with Qt's static dialog functions. Each call blocks until the
 * user has chosen and returns the path, or an empty string when the dialog was cancelled, so
 * callers must test for empty before using it.
 */
#include <QFileDialog>

#include "core/common/file_dialogs.h"

namespace glow {

QString QtFileDialogService::openFile(QWidget* parent, const QString& caption,
                                      const QString& directory, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString QtFileDialogService::saveFile(QWidget* parent, const QString& caption,
                                      const QString& directory, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString QtFileDialogService::chooseDirectory(QWidget* parent, const QString& caption,
                                             const QString& directory) {
    return QFileDialog::getExistingDirectory(parent, caption, directory);
}

}  // namespace glow
