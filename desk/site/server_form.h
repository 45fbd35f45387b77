// The relay server list "服务器管理": a grid of the servers in use and the
// fields of one server; add, change, delete and the batch add of twelve.
#pragma once

#include <QDialog>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/site/site_registry.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace glow {

class DeskShell;

class TServerForm : public QDialog {
    Q_OBJECT
public:
    // Opened modally from the main menu's "服务器管理&" (N3).
    TServerForm(DeskShell& shell, const DeskServices& services);

    QTableWidget* grid() const { return grid_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StringGrid1Click(int row);
    void AddButtonClick();
    void ChangeButtonClick();
    void DeleteButtonClick();
    void BatchAddButtonClick();

    void fillGrid();
    void clearFields();
    ServerInput input() const;
    // The entry shown in the selected row, or -1 when no row is selected or
    // the row shows none.
    int selectedEntry() const;
    // The outcome's message; after a change to the table the grid is
    // refilled and the row of the stored entry selected (none after a delete).
    void report(const SiteOutcome& outcome, bool deleted);

    DeskShell& shell_;
    DeskContext& context_;
    DeskServices services_;

    QLineEdit* number_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* transport_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    QTableWidget* grid_ = nullptr;
};

}  // namespace glow
