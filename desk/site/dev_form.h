// The device list "设备管理": a grid of the devices (signs) in use and the
// fields of one device, with a network, a serial and a server page of which
// the transport and the link mode show one. Every change rebuilds the main
// window's tree.
#pragma once

#include <QDialog>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/site/site_registry.h"

class QComboBox;
class QLineEdit;
class QStackedWidget;
class QTableWidget;

namespace glow {

class DeskShell;

class TDevForm : public QDialog {
    Q_OBJECT
public:
    // Opened modally from the main menu's "设备管理&" (N4).
    TDevForm(DeskShell& shell, const DeskServices& services);

    QTableWidget* grid() const { return grid_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StringGrid1Click(int row);
    void AddButtonClick();
    void ChangeButtonClick();
    void DeleteButtonClick();
    // Transport or link mode changed: show the page they call for.
    void applyPageRule();

    void fillGrid();
    void fillLists();
    void clearFields();
    DeviceInput input() const;
    int selectedEntry() const;
    // The outcome's message; after a change to the table the grid is
    // refilled and the row of the stored entry selected (none after a
    // delete), then the tree rebuilt.
    void report(const SiteOutcome& outcome, bool deleted);

    DeskShell& shell_;
    DeskContext& context_;
    DeskServices services_;

    QLineEdit* name_ = nullptr;
    QLineEdit* screenWidth_ = nullptr;
    QLineEdit* screenHeight_ = nullptr;
    QComboBox* zone_ = nullptr;
    QComboBox* crossing_ = nullptr;
    QComboBox* transport_ = nullptr;
    QComboBox* linkMode_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* networkPage_ = nullptr;
    QWidget* serialPage_ = nullptr;
    QWidget* serverPage_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* networkTimeout_ = nullptr;
    QComboBox* serialPort_ = nullptr;
    QComboBox* baudRate_ = nullptr;
    QLineEdit* serialTimeout_ = nullptr;
    QComboBox* server_ = nullptr;
    QTableWidget* grid_ = nullptr;
};

}  // namespace glow
