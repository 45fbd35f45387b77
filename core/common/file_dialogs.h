// Open, save and folder dialogs, reached by the forms through this service so
// that tests can script the answers.
#pragma once

#include <QString>

class QWidget;

namespace glow {

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // An existing file chosen to open, or an empty text when cancelled.
    // `filter` as Qt writes it, e.g. "节目文件 (*.dat)".
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter) = 0;
    // A file name to save under, or an empty text when cancelled.
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter) = 0;
    // An existing folder, or an empty text when cancelled.
    virtual QString chooseDirectory(QWidget* parent, const QString& caption,
                                    const QString& directory) = 0;
};

// The real dialogs.
class QtFileDialogService : public FileDialogService {
public:
    QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override;
    QString chooseDirectory(QWidget* parent, const QString& caption,
                            const QString& directory) override;
};

}  // namespace glow
