// The zone list "区域管理": a grid of the zones in use, a zone number and a
// name; every change rebuilds the main window's tree.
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

class TAreaForm : public QDialog {
    Q_OBJECT
public:
    // Opened modally from the main menu's "区域管理&" (N6).
    TAreaForm(DeskShell& shell, const DeskServices& services);

    QTableWidget* grid() const { return grid_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StringGrid1Click(int row);
    void AddButtonClick();
    void ChangeButtonClick();
    void DeleteButtonClick();

    void fillGrid();
    ZoneInput input() const;
    bool selectedRowShowsZone() const;
    // The outcome's message; after a change to the table the tree is rebuilt,
    // the grid refilled and the row of the stored zone selected (none after
    // a delete).
    void report(const SiteOutcome& outcome, bool deleted);

    DeskShell& shell_;
    DeskContext& context_;
    DeskServices services_;

    QComboBox* number_ = nullptr;
    QLineEdit* name_ = nullptr;
    QTableWidget* grid_ = nullptr;
};

}  // namespace glow
