// The page "内核字库" of the parameter dialog: firmware upload and enable,
// the controller's font list, single font upload and the batch dialog. The
// page's controls carry the names the operator's documentation uses:
// "Edit15", "Button23", "Button21", "Button22", "StringGrid1", "Button25",
// "Edit16", "Button14", "Edit11", "ComboBox49", "ComboBox50", "Button24",
// "Button7".
#pragma once

#include <QWidget>

#include "core/common/services.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace glow {

namespace ops {
class Operations;
struct Caller;
}  // namespace ops

struct DeskContext;
class TSendThreadForm;
class TUpFontBatForm;

class FirmwareFontPage : public QWidget {
    Q_OBJECT
public:
    // Builds the page's controls into `page`.
    // The controller's fonts are read and uploaded through the site's
    // `operations` as `caller`.
    FirmwareFontPage(DeskContext& context, const DeskServices& services,
                     ops::Operations& operations, const ops::Caller& caller, QWidget* page);

    // The transfer dialog and the batch dialog come later in the order of forms.
    void useTransferDialogs(TSendThreadForm& sendForm, TUpFontBatForm& batchForm);

    // Each time the page comes into view: the file and name edits cleared, no
    // size chosen, the grid emptied to its titles.
    void pageShown();
    // "启用新内核文件" is enabled only after a verified firmware upload.
    void disableEnable();

public Q_SLOTS:
    void Button23Click();  // "..." for the firmware file
    void Button21Click();  // "上传内核文件"
    void Button22Click();  // "启用新内核文件"
    void Button25Click();  // "获取字库列表"
    void Button14Click();  // "..." for the font file
    void Button24Click();  // "上传字库文件"
    void Button7Click();   // "批量上传字库"

private:
    void clearGrid();
    void inform(const QString& text);

    DeskContext& context_;
    DeskServices services_;
    ops::Operations& operations_;
    const ops::Caller& caller_;
    TSendThreadForm* sendForm_ = nullptr;
    TUpFontBatForm* batchForm_ = nullptr;

    QLineEdit *edit15_ = nullptr, *edit16_ = nullptr, *edit11_ = nullptr;
    QPushButton *button21_ = nullptr, *button22_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QComboBox *comboBox49_ = nullptr, *comboBox50_ = nullptr;
};

}  // namespace glow
