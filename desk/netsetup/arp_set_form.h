// The setting dialog "参数设置": new work mode, protocol, IP address, subnet
// mask, gateway and port for the controller of one search row, sent over raw
// Ethernet; one setting per showing.
#pragma once

#include <QDialog>

#include "core/common/services.h"
#include "desk/netsetup/background_call.h"
#include "core/netsetup/net_setup.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace glow {

class TFindDevForm;

class TARPSetForm : public QDialog {
    Q_OBJECT
public:
    // A child of the search dialog, which opens it for one of its rows.
    TARPSetForm(TFindDevForm& search, const DeskServices& services, NetSetup& netSetup);

    // Shows the dialog modally for the search grid's row.
    void openFor(int row);
    int row() const { return row_; }
    // True while a setting runs.
    bool busy() const { return call_.running(); }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void Button1Click();
    void sent(NetSetup::SetOutcome outcome, NetworkInput input);
    void setBusy(bool busy);

    TFindDevForm& search_;
    DeskServices services_;
    NetSetup& netSetup_;
    BackgroundCall call_;
    int row_ = -1;

    QComboBox* workMode_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* mask_ = nullptr;
    QLineEdit* gateway_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* set_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QLabel* busyLabel_ = nullptr;
};

}  // namespace glow
