/*
 * Searches the chosen network adapter for controllers and lists the answers in a grid. Each
 * showing clears the grid, reloads the adapters and allows one search. Button1Click runs the
 * search on call_'s worker thread, and searched returns to the user-interface thread, where
 * fillGrid copies the found controllers into the cells. A double-click on a filled row opens the
 * registered setting dialog, which reads and updates the same row through cell and setCell.
 */
#include "desk/netsetup/find_dev_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "core/common/message_service.h"
#include "glowlink.h"
#include "desk/netsetup/arp_set_form.h"

namespace glow {
namespace {

// One width in pixels per column. The column count is derived from this list, so its length must
// agree with the header labels and cover the indexes in Column. The widths add up to 648, which
// fits the dialog's initial width of 700.
constexpr int kColumnWidths[] = {20, 60, 60, 95, 95, 95, 60, 95, 68};
constexpr int kColumns = int(std::size(kColumnWidths));

}  // namespace

TFindDevForm::TFindDevForm(DeskShell& shell, const DeskServices& services, NetSetup& netSetup)
    : QDialog(shell.mainWindow()), services_(services), netSetup_(netSetup) {
    setObjectName("FindDevForm");
    setWindowTitle(QStringLiteral("设备查询"));
    setModal(true);

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("网卡"), this);
    label->setObjectName("Label1");
    adapters_ = new QComboBox(this);
    adapters_->setObjectName("ComboBox1");
    // With this policy the box is sized for 40 characters instead of its longest item, so a long
    // adapter name does not widen the dialog.
    adapters_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    adapters_->setMinimumContentsLength(40);
    search_ = new QPushButton(QStringLiteral("查询"), this);
    search_->setObjectName("Button1");
    connect(search_, &QPushButton::clicked, this, &TFindDevForm::Button1Click);
    top->addWidget(label);
    top->addWidget(adapters_, 1);
    top->addWidget(search_);

    grid_ = new QTableWidget(kDataRows, kColumns, this);
    grid_->setObjectName("StringGrid1");
    grid_->setHorizontalHeaderLabels({QString(), QStringLiteral("工作模式"),
                                      QStringLiteral("通讯方式"), QStringLiteral("IP地址"),
                                      QStringLiteral("子网掩码"), QStringLiteral("网关"),
                                      QStringLiteral("端口"), QString(), QString()});
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(20);
    grid_->horizontalHeader()->setStretchLastSection(false);
    // Lowering the minimum lets the first column really be 20 pixels wide; a style's own minimum
    // may be larger.
    grid_->horizontalHeader()->setMinimumSectionSize(1);
    for (int c = 0; c < kColumns; ++c) grid_->setColumnWidth(c, kColumnWidths[c]);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setWordWrap(false);
    connect(grid_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { StringGrid1DblClick(row); });

    busyBar_ = new QProgressBar(this);
    busyBar_->setObjectName("BusyBar");
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyLabel_ = new QLabel(QStringLiteral("正在查询，请稍候…"), this);
    busyLabel_->setObjectName("BusyLabel");
    auto* busyRow = new QHBoxLayout;
    busyRow->addWidget(busyLabel_);
    busyRow->addWidget(busyBar_, 1);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(grid_, 1);
    column->addLayout(busyRow);
    setBusy(false);
    resize(700, 420);

    // The menu action keeps this pointer, so the form has to live as long as the action can be
    // triggered.
    shell.bindMenuAction("N11", [this] { exec(); });
}

QString TFindDevForm::chosenAdapter() const {
    // With no adapters the index is -1 and the result is empty, which Button1Click takes as
    // nothing to search.
    return adapters_->currentIndex() >= 0 ? adapters_->currentText() : QString();
}

QString TFindDevForm::cell(int row, int column) const {
    // item() returns null for a cell never filled and for a position outside the grid, so a row of
    // -1 simply reads as empty text.
    QTableWidgetItem* item = grid_->item(row, column);
    return item ? item->text() : QString();
}

// The table takes ownership of the new item and deletes the one it replaces, so callers can
// overwrite a cell freely.
void TFindDevForm::setCell(int row, int column, const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    grid_->setItem(row, column, item);
}

void TFindDevForm::showEvent(QShowEvent* event) {
    centreOnParentWindow(this);
    FormShow();
    QDialog::showEvent(event);
}

void TFindDevForm::FormShow() {
    // Button1Click disables this button for the rest of a showing; this is where it becomes usable
    // again.
    search_->setEnabled(true);
    adapters_->clear();
    // All 255 rows are blanked, because fillGrid writes only as many rows as were found and older
    // results would otherwise remain below them.
    for (int r = 0; r < kDataRows; ++r)
        for (int c = 0; c < kColumns; ++c) setCell(r, c, QString());
    adapters_->addItems(netSetup_.listAdapters());
    if (adapters_->count() > 0) adapters_->setCurrentIndex(0);
}

void TFindDevForm::Button1Click() {
    const QString item = chosenAdapter();
    if (item.isEmpty() || call_.running()) return;
    // One search per showing.
    search_->setEnabled(false);
    // setBusy leaves the search button alone, so it stays disabled after the search ends.
    setBusy(true);
    // The adapter name is copied into the worker, which must not read the combo box from its own
    // thread.
    call_.start(
        this, [this, item] { return netSetup_.search(item); },
        [this](std::optional<int32_t> result) { searched(result); });
}

void TFindDevForm::searched(std::optional<int32_t> result) {
    setBusy(false);
    // The grid is filled whatever the result was; the rows come from netSetup_, not from the
    // result value.
    fillGrid();
    // An empty optional never equals the code, so a search without a result shows no message here.
    if (result == GLOW_RAW_NO_PERMISSION)
        services_.messages.inform(
            this, netsetup_text::noPermission(QCoreApplication::applicationFilePath()));
}

void TFindDevForm::fillGrid() {
    // The grid's capacity is passed along because entry k goes straight into grid row k, counted
    // from the top.
    const std::vector<FoundController> rows = netSetup_.found(kDataRows);
    for (size_t k = 0; k < rows.size(); ++k) {
        const int row = int(k);
        setCell(row, kWorkModeColumn, rows[k].workMode);
        setCell(row, kProtocolColumn, rows[k].protocol);
        setCell(row, kIpColumn, rows[k].ip);
        setCell(row, kMaskColumn, rows[k].mask);
        setCell(row, kGatewayColumn, rows[k].gateway);
        setCell(row, kPortColumn, rows[k].port);
    }
}

void TFindDevForm::StringGrid1DblClick(int row) {
    // An empty work mode cell marks a row without a controller, so double-clicks on blank rows do
    // nothing. The check on setting_ covers the time before a setting dialog has registered.
    if (call_.running() || !setting_ || row < 0 || cell(row, kWorkModeColumn).isEmpty()) return;
    grid_->setCurrentCell(row, kWorkModeColumn);
    setting_->openFor(row);
}

void TFindDevForm::setBusy(bool busy) {
    // The dialog stays modal and repaints; only its input waits for the call.
    adapters_->setEnabled(!busy);
    // A disabled grid takes no double-clicks, so the setting dialog cannot be opened on rows that
    // a running search is about to fill.
    grid_->setEnabled(!busy);
    busyBar_->setVisible(busy);
    busyLabel_->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Escape ends here; it is ignored while the worker runs, so that searched finds the dialog still
// open.
void TFindDevForm::reject() {
    if (!call_.running()) QDialog::reject();
}

void TFindDevForm::closeEvent(QCloseEvent* event) {
    if (call_.running())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

}  // namespace glow
