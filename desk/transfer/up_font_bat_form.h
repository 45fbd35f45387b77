// "批量上传字库": a folder and one font file name per line; "开始上传" checks
// every line, asks, and uploads them all in the transfer dialog.
//
// Object names: "UpFontBatForm", "Edit1", "Memo1", "Button1".
#pragma once

#include <QDialog>

#include "core/common/services.h"

class QLineEdit;
class QPlainTextEdit;

namespace glow {

struct DeskContext;
class TSendThreadForm;

class TUpFontBatForm : public QDialog {
    Q_OBJECT
public:
    TUpFontBatForm(DeskContext& context, const DeskServices& services, TSendThreadForm& sendForm,
                   QWidget* parent = nullptr);

    void showBatch();
    void setShowsModally(bool modal) { showsModally_ = modal; }

    // The lines of Memo1 that name a file (blank lines are passed over).
    QStringList fileLines() const;
    QString folder() const;

public Q_SLOTS:
    // "开始上传".
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    DeskContext& context_;
    DeskServices services_;
    TSendThreadForm& sendForm_;
    bool showsModally_ = true;
    QLineEdit* edit1_ = nullptr;
    QPlainTextEdit* memo1_ = nullptr;
};

}  // namespace glow
