/*
 * Builds a modal dialog of eight drop-down lists and uses it to edit an eight-byte order in place.
 * The constructor fills the lists once; each call of edit() loads them from the caller's bytes,
 * blocks in exec(), and copies them back only when the dialog was accepted.
 */
#include "desk/params/scan_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/common/dialog_place.h"

namespace glow {

TScanForm::TScanForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ScanForm");
    setWindowTitle(QStringLiteral("扫描方式"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    QStringList items;
    for (int v = 1; v <= 8; ++v) items << QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    for (int k = 0; k < 8; ++k) {
        auto* label = new QLabel(QStringLiteral("块%1").arg(k + 1), this);
        auto* list = new QComboBox(this);
        list->setObjectName(QStringLiteral("blockList%1").arg(k));
        list->addItems(items);
        lists_[k] = list;
        // Two label and list pairs per row: k = 5 gives row 2, label column 2, list column 3.
        const int row = k / 2, col = (k % 2) * 2;
        grid->addWidget(label, row, col);
        grid->addWidget(list, row, col + 1);
    }
    column->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName("Button1");
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName("Button2");
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TScanForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &TScanForm::Button2Click);
}

void TScanForm::showEvent(QShowEvent* event) {
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TScanForm::edit(ScanOrderBytes& order) {
    // Setting all eight lists discards choices left from a cancelled call. Byte 0 selects "01";
    // byte 9 selects nothing and, if left so, is stored as 255.
    for (int k = 0; k < 8; ++k) lists_[k]->setCurrentIndex(listIndex(order[k], 8));
    if (exec() != QDialog::Accepted) return;
    for (int k = 0; k < 8; ++k) order[k] = listByte(lists_[k]->currentIndex());
}

// Ends exec() with Accepted, the one result on which edit() stores.
void TScanForm::Button1Click() {
    accept();
}
void TScanForm::Button2Click() {
    reject();
}

}  // namespace glow
