// "扫描方式": the custom scan order, eight block positions in four rows of two
// lists; list k (items "01".."08") stands for byte k.
#pragma once

#include <QDialog>
#include <array>

#include "core/params/display_page.h"

class QComboBox;

namespace glow {

class TScanForm : public QDialog {
    Q_OBJECT
public:
    explicit TScanForm(QWidget* parent = nullptr);

    // Shows `order` (a byte outside 0..7 leaves its list without a
    // selection) modally; "确定" stores each list's index (255 for none),
    // "取消" leaves `order` as it was.
    void edit(ScanOrderBytes& order);

    QComboBox* list(int k) const { return lists_[k]; }

public Q_SLOTS:
    void Button1Click();  // 确定
    void Button2Click();  // 取消

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::array<QComboBox*, 8> lists_{};
};

}  // namespace glow
