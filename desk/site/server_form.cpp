/*
 * Lists the site's servers in a modal dialog and passes the operator's edits to the shared
 * operations. Showing the dialog copies the entries in use into grid rows; each filled row keeps
 * its table index on its first cell, and that index, not the row number, names the entry to show,
 * change or delete. Choosing a row loads the fields from the table, and the buttons send the field
 * texts as a ServerInput. The outcomes of add, change and delete return through report(), which
 * refills the grid and moves the selection; the batch add just shows its message.
 */
#include "desk/site/server_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "core/device/route.h"
#include "ops/operations.h"
#include "core/site/ccust.h"
#include "desk/site/site_form.h"

namespace glow {
namespace {

// The order must match the titles passed to makeGrid() in the constructor, because cells are
// addressed by these values alone.
enum Column { kNumberColumn, kNameColumn, kTransportColumn, kIpColumn, kPortColumn };
constexpr int kGridRows = 63;
using site_form::kEntryRole;  // on the row's first cell

// The position in this list is the number kept in ServerRecord::transport: 0 shows as "TCP", 1 as
// "UDP". Reordering the list would relabel entries already stored.
const QStringList kTransports = {"TCP", "UDP"};

}  // namespace

TServerForm::TServerForm(DeskShell& shell, const DeskServices& services)
    : QDialog(shell.mainWindow()),
      shell_(shell),
      context_(shell.context()),
      services_(services) {
    setObjectName("ServerForm");
    setWindowTitle(QString::fromUtf8("服务器管理"));
    setModal(true);

    auto* fields = new QGridLayout;
    number_ = site_form::addEdit(fields, 0, 0, "服务器编号", "ServerNumberEdit");
    name_ = site_form::addEdit(fields, 0, 2, "服务器名称", "ServerNameEdit");
    transport_ = site_form::addList(fields, 1, 0, "通讯方式", "ServerTransportBox", kTransports);
    ip_ = site_form::addEdit(fields, 1, 2, "服务器IP", "ServerIpEdit");
    port_ = site_form::addEdit(fields, 2, 0, "服务器端口", "ServerPortEdit");
    timeout_ = site_form::addEdit(fields, 2, 2, "接收超时(单位:ms)", "ServerTimeoutEdit");

    QPushButton* batch = site_form::makeButton(this, "批量添加", "BatchAddButton");
    connect(batch, &QPushButton::clicked, this, &TServerForm::BatchAddButtonClick);
    QHBoxLayout* buttons = site_form::editButtons(
        this, [this] { AddButtonClick(); }, [this] { ChangeButtonClick(); },
        [this] { DeleteButtonClick(); }, {batch});

    grid_ = site_form::makeGrid(
        this, "ServerGrid", kGridRows,
        {QString::fromUtf8("编号"), QString::fromUtf8("名称"), QString::fromUtf8("通讯方式"),
         QString::fromUtf8("IP地址"), QString::fromUtf8("端口")});
    // The port column gets no width here, since makeGrid() lets the last column stretch over what
    // remains.
    for (auto [column, width] : {std::pair{kNumberColumn, 70},
                                 {kNameColumn, 140},
                                 {kTransportColumn, 80},
                                 {kIpColumn, 120}})
        grid_->setColumnWidth(column, width);
    site_form::onRowChosen(grid_, this, [this](int row) { StringGrid1Click(row); });
    site_form::arrange(this, fields, buttons, grid_, 560, 420);

    shell.bindMenuAction("N3", [this] { exec(); });
}

void TServerForm::showEvent(QShowEvent* event) {
    // The one dialog object is shown again and again, so each showing reads the table afresh and
    // drops what was typed before. The grid is filled first because clearGrid() and setCell()
    // leave the selection alone.
    fillGrid();
    clearFields();
    site_form::clearSelection(grid_);  // the cleared fields describe no row
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TServerForm::fillGrid() {
    QSignalBlocker quiet(grid_);  // refilling is no row click
    site_form::clearGrid(grid_);
    int row = 0;
    // Unused slots are skipped and the rows stay packed: with slots 0 and 2 in use, row 1 shows
    // slot 2. Hence the slot index has to be stored with the row.
    for (int s = 0; s < kServerCount && row < kGridRows; ++s) {
        const ServerRecord& server = context_.site.servers[s];
        if (!server.inUse()) continue;
        site_form::setCell(grid_, row, kNumberColumn, fromGbk(fieldBytes(server.number)));
        // The setCell() call just above has created the item if there was none, so item() is not
        // null here.
        grid_->item(row, kNumberColumn)->setData(kEntryRole, s);
        site_form::setCell(grid_, row, kNameColumn, fromGbk(fieldBytes(server.name)));
        // A number outside the list appears as its digits, for example 5 as "5", instead of
        // indexing past the end.
        site_form::setCell(grid_, row, kTransportColumn,
                           server.transport < kTransports.size()
                               ? kTransports[server.transport]
                               : QString::number(server.transport));
        site_form::setCell(grid_, row, kIpColumn, fromGbk(fieldBytes(server.ip)));
        site_form::setCell(grid_, row, kPortColumn, QString::number(server.port));
        ++row;
    }
}

void TServerForm::clearFields() {
    for (QLineEdit* edit : {number_, name_, ip_, port_, timeout_}) edit->clear();
    // Index -1 shows an empty box, and input() passes that -1 on as the transport.
    transport_->setCurrentIndex(-1);
}

int TServerForm::selectedEntry() const {
    int row = site_form::selectedRow(grid_);
    // The text has to be tested before the role: clearGrid() empties texts but leaves the old
    // index on the item, so a blank row may still carry one.
    if (row < 0 || site_form::cellText(grid_, row, kNumberColumn).isEmpty()) return -1;
    return grid_->item(row, kNumberColumn)->data(kEntryRole).toInt();
}

void TServerForm::StringGrid1Click(int row) {
    // onRowChosen() also calls this with -1 when the selection goes away. A blank row is treated
    // alike, so the fields never keep the values of a server that is no longer chosen.
    if (row < 0 || site_form::cellText(grid_, row, kNumberColumn).isEmpty()) {
        clearFields();
        return;
    }
    const ServerRecord& server = context_.site.servers[selectedEntry()];
    number_->setText(fromGbk(fieldBytes(server.number)));
    name_->setText(fromGbk(fieldBytes(server.name)));
    // A transport outside the list leaves the box empty, while the grid shows its number. A change
    // then sends -1 unless the operator picks a transport first.
    transport_->setCurrentIndex(server.transport < kTransports.size() ? server.transport : -1);
    ip_->setText(fromGbk(fieldBytes(server.ip)));
    port_->setText(QString::number(server.port));
    timeout_->setText(QString::number(server.timeout));
}

ServerInput TServerForm::input() const {
    // Port and timeout travel as typed text; nothing is parsed here, and a failed conversion can
    // come back as an outcome for report() to show.
    return {number_->text(), name_->text(), transport_->currentIndex(),
            ip_->text(),     port_->text(), timeout_->text()};
}

void TServerForm::report(const SiteOutcome& outcome, bool deleted) {
    site_form::report(services_.messages, this, outcome);
    // Tables read again (another program changed them) show anew too.
    if (!outcome.done() && !outcome.reloaded) return;
    // Must precede selectEntry(), which searches the grid's rows: a newly added entry has no row
    // until the refill.
    fillGrid();
    // The stored entry is the selected one; after a delete nothing is.
    site_form::selectEntry(grid_, kNumberColumn, deleted ? -1 : outcome.index);
    if (outcome.reloaded) shell_.rebuildTree();
}

void TServerForm::AddButtonClick() {
    report(shell_.operations().addServer(shell_.caller(), input()).value, false);
}

void TServerForm::ChangeButtonClick() {
    // With no row chosen the index is -1 and is handed on as it is; the answer comes back as an
    // outcome like the others.
    report(shell_.operations().changeServer(shell_.caller(), selectedEntry(), input()).value, false);
}

void TServerForm::DeleteButtonClick() {
    // The true makes report() look for entry -1, which no row carries, so the selection is dropped
    // and the row handler clears the fields.
    report(shell_.operations().deleteServer(shell_.caller(), selectedEntry()).value, true);
}

void TServerForm::BatchAddButtonClick() {
    // The sections are written, the table is not: the grid stays as it is.
    site_form::report(services_.messages, this, shell_.operations().batchAddServers(shell_.caller(), input()).value);
}

}  // namespace glow
