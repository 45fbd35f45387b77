// The search dialog "设备查询": the controllers that answer a raw Ethernet
// search on a chosen network adapter, one search per showing; a double-click
// on one of them opens the setting dialog.
#pragma once

#include <QDialog>

#include "core/common/services.h"
#include "desk/netsetup/background_call.h"
#include "core/netsetup/net_setup.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace glow {

class DeskShell;
class TARPSetForm;

class TFindDevForm : public QDialog {
    Q_OBJECT
public:
    // Grid columns; column 0, 7 and 8 stay empty.
    enum Column {
        kWorkModeColumn = 1,
        kProtocolColumn = 2,
        kIpColumn = 3,
        kMaskColumn = 4,
        kGatewayColumn = 5,
        kPortColumn = 6
    };
    // Rows below the header.
    static constexpr int kDataRows = 255;

    // Opened modally from the main menu's "设备查询&" (N11).
    TFindDevForm(DeskShell& shell, const DeskServices& services, NetSetup& netSetup);

    void useSettingDialog(TARPSetForm& setting) { setting_ = &setting; }

    QTableWidget* grid() const { return grid_; }
    // The adapter item chosen in the box.
    QString chosenAdapter() const;
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    // True while a search runs.
    bool busy() const { return call_.running(); }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void Button1Click();
    void StringGrid1DblClick(int row);
    void searched(std::optional<int32_t> result);
    void fillGrid();
    void setBusy(bool busy);

    DeskServices services_;
    NetSetup& netSetup_;
    TARPSetForm* setting_ = nullptr;
    BackgroundCall call_;

    QComboBox* adapters_ = nullptr;
    QPushButton* search_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QLabel* busyLabel_ = nullptr;
};

}  // namespace glow
