/*
 * Lists the zones in use and lets the operator add, change and delete them through the shell's
 * operations. Opening the dialog refills the grid and empties the fields; choosing a row copies
 * its two cells into them. A button sends the fields as a ZoneInput and hands the outcome to
 * report(), which rebuilds the tree and refills the grid if the tables changed or were read again.
 * Row positions are not zone indexes, so the index is kept on the number cell.
 */
#include "desk/site/area_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "ops/operations.h"
#include "core/site/ccust.h"
#include "desk/site/site_form.h"

namespace glow {
namespace {

enum Column { kNumberColumn, kNameColumn };
// Zones beyond these rows stay in the table and the tree.
constexpr int kGridRows = 48;

}  // namespace

TAreaForm::TAreaForm(DeskShell& shell, const DeskServices& services)
    : QDialog(shell.mainWindow()),
      shell_(shell),
      context_(shell.context()),
      services_(services) {
    setObjectName("AreaForm");
    setWindowTitle(QString::fromUtf8("区域管理"));
    setModal(true);

    auto* fields = new QGridLayout;
    number_ = site_form::addList(fields, 0, 0, "区域号", "ZoneNumberBox", site_form::byteNumbers());
    number_->setMaxVisibleItems(20);
    name_ = site_form::addEdit(fields, 0, 2, "区域名", "ZoneNameEdit");
    fields->setColumnStretch(3, 1);

    QHBoxLayout* buttons = site_form::editButtons(
        this, [this] { AddButtonClick(); }, [this] { ChangeButtonClick(); },
        [this] { DeleteButtonClick(); });

    grid_ = site_form::makeGrid(this, "ZoneGrid", kGridRows,
                                {QString::fromUtf8("区域号"), QString::fromUtf8("区域名")});
    site_form::onRowChosen(grid_, this, [this](int row) { StringGrid1Click(row); });
    site_form::arrange(this, fields, buttons, grid_, 400, 420);

    // exec() shows the dialog and so leads to showEvent(), which lets one form object serve each
    // opening with fresh contents.
    shell.bindMenuAction("N6", [this] { exec(); });
}

void TAreaForm::showEvent(QShowEvent* event) {
    fillGrid();
    number_->setCurrentIndex(-1);
    name_->clear();
    site_form::clearSelection(grid_);  // the cleared fields describe no row
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TAreaForm::fillGrid() {
    QSignalBlocker quiet(grid_);  // refilling is no row click
    site_form::clearGrid(grid_);
    int row = 0;
    for (int z = 0; z < kZoneCount && row < kGridRows; ++z) {
        const ZoneRecord& zone = context_.site.zones[z];
        if (!zone.inUse()) continue;
        site_form::setCell(grid_, row, kNumberColumn, QString::number(zone.number));
        // Unused slots are skipped, so row and z drift apart: with slots 0 and 3 in use, row 1
        // carries 3. setCell() comes first because item() gives null for a cell that has no item.
        grid_->item(row, kNumberColumn)->setData(site_form::kEntryRole, z);
        site_form::setCell(grid_, row, kNameColumn, fromGbk(fieldBytes(zone.name)));
        ++row;
    }
}

bool TAreaForm::selectedRowShowsZone() const {
    int row = site_form::selectedRow(grid_);
    return row >= 0 && !site_form::cellText(grid_, row, kNameColumn).isEmpty();
}

void TAreaForm::StringGrid1Click(int row) {
    // A row without a name counts as blank, and choosing it empties the fields.
    if (row < 0 || site_form::cellText(grid_, row, kNameColumn).isEmpty()) {
        number_->setCurrentIndex(-1);
        name_->clear();
        return;
    }
    // The zone number serves directly as the list index, and input() reads it back the same way.
    // The list must therefore run from 0 without gaps, so that zone 7 selects entry 7.
    number_->setCurrentIndex(site_form::cellText(grid_, row, kNumberColumn).toInt());
    name_->setText(site_form::cellText(grid_, row, kNameColumn));
}

ZoneInput TAreaForm::input() const {
    return {number_->currentIndex(), name_->text()};
}

void TAreaForm::report(const SiteOutcome& outcome, bool deleted) {
    site_form::report(services_.messages, this, outcome);
    // Tables read again (another program changed them) show anew too.
    if (!outcome.done() && !outcome.reloaded) return;
    shell_.rebuildTree();
    // The refill writes the entry indexes anew, so the row can be looked up only after it.
    fillGrid();
    // The stored zone is the selected one; after a delete nothing is.
    site_form::selectEntry(grid_, kNumberColumn, deleted ? -1 : outcome.index);
}

void TAreaForm::AddButtonClick() {
    report(shell_.operations().addZone(shell_.caller(), input()).value, false);
}

void TAreaForm::ChangeButtonClick() {
    report(shell_.operations().changeZone(shell_.caller(), input(), selectedRowShowsZone()).value, false);
}

void TAreaForm::DeleteButtonClick() {
    report(shell_.operations().deleteZone(shell_.caller(), input(), selectedRowShowsZone()).value, true);
}

}  // namespace glow
