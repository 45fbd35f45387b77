/*
 * Edits the network settings of one search row and sends them to the controller found there.
 * openFor stores the row and runs the dialog; showing it fills the fields from the search grid.
 * Button1Click turns the fields into a payload and hands the sending to call_, whose worker thread
 * runs it while the dialog repaints. sent then runs on the user-interface thread, reports the
 * outcome and writes acknowledged values back to the grid. While call_ runs, the inputs are
 * disabled and the dialog refuses to close.
 */
#include "desk/netsetup/arp_set_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/common/dialog_place.h"
#include "core/common/message_service.h"
#include "glowlink.h"
#include "desk/netsetup/find_dev_form.h"

namespace glow {

TARPSetForm::TARPSetForm(TFindDevForm& search, const DeskServices& services, NetSetup& netSetup)
    : QDialog(&search), search_(search), services_(services), netSetup_(netSetup) {
    setObjectName("ARPSetForm");
    setWindowTitle(QStringLiteral("参数设置"));
    setModal(true);
    // The search dialog ignores double-clicks on its grid until it has this pointer.
    search.useSettingDialog(*this);

    auto* fields = new QGridLayout;
    auto caption = [&](const QString& text, int row) {
        fields->addWidget(new QLabel(text, this), row, 0, Qt::AlignRight | Qt::AlignVCenter);
    };
    auto list = [&](const char* name, const QStringList& items, int row) {
        auto* box = new QComboBox(this);
        box->setObjectName(name);
        box->addItems(items);
        fields->addWidget(box, row, 1);
        return box;
    };
    auto edit = [&](const char* name, int row) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        fields->addWidget(e, row, 1);
        return e;
    };
    caption(QStringLiteral("工作模式"), 0);
    workMode_ = list("ComboBox1", netsetup_text::workModes(), 0);
    caption(QStringLiteral("通讯方式"), 1);
    protocol_ = list("ComboBox2", netsetup_text::protocols(), 1);
    caption(QStringLiteral("IP地址"), 2);
    ip_ = edit("Edit1", 2);
    caption(QStringLiteral("子网掩码"), 3);
    mask_ = edit("Edit2", 3);
    caption(QStringLiteral("网关"), 4);
    gateway_ = edit("Edit3", 4);
    caption(QStringLiteral("端口"), 5);
    port_ = edit("Edit4", 5);

    set_ = new QPushButton(QStringLiteral("设置"), this);
    set_->setObjectName("Button1");
    connect(set_, &QPushButton::clicked, this, &TARPSetForm::Button1Click);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName("Button2");
    connect(cancel_, &QPushButton::clicked, this, &TARPSetForm::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(set_);
    buttons->addWidget(cancel_);

    busyBar_ = new QProgressBar(this);
    busyBar_->setObjectName("BusyBar");
    // A range of 0 to 0 makes the bar show endless motion, which suits a call that reports no
    // progress.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyLabel_ = new QLabel(QStringLiteral("正在设置，请稍候…"), this);
    busyLabel_->setObjectName("BusyLabel");
    auto* busyRow = new QHBoxLayout;
    busyRow->addWidget(busyLabel_);
    busyRow->addWidget(busyBar_, 1);

    auto* column = new QVBoxLayout(this);
    column->addLayout(fields);
    column->addLayout(buttons);
    column->addLayout(busyRow);
    // This has to follow the creation of all the controls, because setBusy dereferences each of
    // them.
    setBusy(false);
    resize(300, 260);
}

void TARPSetForm::openFor(int row) {
    // The row must be stored before exec(), which shows the dialog and so runs FormShow, where
    // row_ selects the cells to read.
    row_ = row;
    exec();
}

void TARPSetForm::showEvent(QShowEvent* event) {
    centreOnParentWindow(this);
    FormShow();
    QDialog::showEvent(event);
}

void TARPSetForm::FormShow() {
    // The search released the library's adapter list.
    netSetup_.listAdapters();
    using C = TFindDevForm;
    // Any text other than the first mode's name selects index 1, an empty cell included. The
    // indexes rely on the order of the items in the box.
    workMode_->setCurrentIndex(
        search_.cell(row_, C::kWorkModeColumn) == QStringLiteral("服务器") ? 0 : 1);
    // The same two-way choice: "TCP" gives index 0, while "UDP" or an empty cell gives index 1.
    protocol_->setCurrentIndex(search_.cell(row_, C::kProtocolColumn) == QStringLiteral("TCP") ? 0
                                                                                               : 1);
    ip_->setText(search_.cell(row_, C::kIpColumn));
    mask_->setText(search_.cell(row_, C::kMaskColumn));
    gateway_->setText(search_.cell(row_, C::kGatewayColumn));
    port_->setText(search_.cell(row_, C::kPortColumn));
    // sent leaves this button disabled, so every new showing has to enable it again.
    set_->setEnabled(true);
}

void TARPSetForm::Button1Click() {
    if (call_.running()) return;
    const NetworkInput input{workMode_->currentIndex(),
                             protocol_->currentIndex(),
                             ip_->text(),
                             mask_->text(),
                             gateway_->text(),
                             port_->text()};
    PayloadRefusal refusal;
    auto payload = netSetup_.payload(input, search_.cell(row_, TFindDevForm::kIpColumn), &refusal);
    if (!payload) {
        // A value that could not be converted is reported with its field; other refusals carry
        // their own text. Either way nothing is sent, and the dialog stays open with the typed
        // values and an enabled button for another try.
        if (refusal.conversion)
            services_.messages.conversionError(this, refusal.field, refusal.text);
        else
            services_.messages.inform(this, refusal.text);
        return;
    }
    // The adapter is read here, on the user-interface thread, because the worker must not touch
    // widgets.
    const QString adapter = search_.chosenAdapter();
    setBusy(true);
    // The worker gets its own copies of the adapter and payload. The completion step keeps a copy
    // of input, so sent records the addresses and port that were submitted.
    call_.start(
        this, [this, adapter, p = *payload] { return netSetup_.set(adapter, p); },
        [this, input](NetSetup::SetOutcome outcome) { sent(outcome, input); });
}

void TARPSetForm::sent(NetSetup::SetOutcome outcome, NetworkInput input) {
    // This enables the set button along with the rest, so the line that disables it for this
    // showing has to come at the end.
    setBusy(false);
    if (outcome.result == GLOW_RAW_NO_PERMISSION) {
        services_.messages.inform(
            this, netsetup_text::noPermission(QCoreApplication::applicationFilePath()));
    } else if (outcome.acknowledged) {
        services_.messages.inform(this, netsetup_text::setDone());
        using C = TFindDevForm;
        // The row changes only after an acknowledgement; otherwise it keeps the old values. The
        // address matters most, since opening the dialog again for this row takes the IP cell as
        // the controller's current address.
        search_.setCell(row_, C::kWorkModeColumn, workMode_->currentText());
        search_.setCell(row_, C::kProtocolColumn, protocol_->currentText());
        search_.setCell(row_, C::kIpColumn, input.ip);
        search_.setCell(row_, C::kMaskColumn, input.mask);
        search_.setCell(row_, C::kGatewayColumn, input.gateway);
        search_.setCell(row_, C::kPortColumn, input.port);
    } else {
        services_.messages.inform(this, netsetup_text::setFailed());
    }
    // One setting per showing.
    set_->setEnabled(false);
}

void TARPSetForm::setBusy(bool busy) {
    // The dialog stays modal and repaints; only its input waits for the call.
    for (QWidget* w : std::initializer_list<QWidget*>{workMode_, protocol_, ip_, mask_, gateway_,
                                                      port_, set_, cancel_})
        w->setEnabled(!busy);
    busyBar_->setVisible(busy);
    busyLabel_->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Both the cancel button and the Escape key arrive here. Ignoring them during a call keeps the
// dialog open until sent has reported the outcome.
void TARPSetForm::reject() {
    if (!call_.running()) QDialog::reject();
}

// Closing by the window frame is held back in the same way; an ignored close event leaves the
// window open.
void TARPSetForm::closeEvent(QCloseEvent* event) {
    if (call_.running())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

}  // namespace glow
