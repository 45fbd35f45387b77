/*
 * Lists the devices in use and edits one at a time through the shell's operations. Opening the
 * dialog refills the grid and the choice lists and clears the fields; choosing a row loads the
 * device's record into them. applyPageRule() follows the transport and link mode and shows the
 * network, serial or server page. A button sends the fields, the index of the selected device or
 * both, and report() refreshes the grid and the tree if the tables changed or were read again.
 * Rows and device indexes differ, so the name cell carries the index that ties a row to its
 * record.
 */
#include "desk/site/dev_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "core/device/route.h"
#include "ops/operations.h"
#include "core/site/ccust.h"
#include "desk/site/site_form.h"

namespace glow {
namespace {

// The order must match the headers given to makeGrid(). fillGrid() clears from kNameColumn to
// kLinkModeColumn as one run, which leaves the row numbers, written once by the constructor, in
// place.
enum Column {
    kRowColumn,
    kNameColumn,
    kZoneColumn,
    kCrossingColumn,
    kTransportColumn,
    kLinkModeColumn
};
constexpr int kGridRows = 256;
using site_form::kEntryRole;  // on the row's name cell

// A stored rate is matched against these texts, so one that is not listed, such as 7200, shows as
// no selection.
const QStringList kBaudRates = {"1200",  "2400",  "4800",  "9600",  "14400",
                                "19200", "28800", "38400", "57600", "115200"};

// The layout comes back through the reference so that the caller can add fields to it. Row 3 takes
// the spare height, which keeps the fields in rows 0 to 2 at the top.
QWidget* makePage(QStackedWidget* pages, const char* objectName, QGridLayout*& layout) {
    auto* page = new QWidget(pages);
    page->setObjectName(objectName);
    layout = new QGridLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(3, 1);
    pages->addWidget(page);
    return page;
}

}  // namespace

TDevForm::TDevForm(DeskShell& shell, const DeskServices& services)
    : QDialog(shell.mainWindow()),
      shell_(shell),
      context_(shell.context()),
      services_(services) {
    setObjectName("DevForm");
    setWindowTitle(QString::fromUtf8("设备管理"));
    setModal(true);

    auto* fields = new QGridLayout;
    name_ = site_form::addEdit(fields, 0, 0, "设备名", "DeviceNameEdit");
    zone_ = site_form::addList(fields, 1, 0, "区域号", "DeviceZoneBox", {});
    crossing_ = site_form::addList(fields, 2, 0, "路口号", "DeviceCrossingBox", {});
    // The positions double as the stored transport values: input() sends the index and
    // applyPageRule() compares it with kSerial. Reordering the texts would change what a choice
    // means.
    transport_ = site_form::addList(fields, 3, 0, "通讯方式", "DeviceTransportBox",
                                    {"TCP", "UDP", QString::fromUtf8("串口")});
    linkMode_ =
        site_form::addList(fields, 4, 0, "连接方式", "DeviceLinkModeBox",
                           {QString::fromUtf8("直接连接"), QString::fromUtf8("服务器连接")});
    for (QComboBox* list : {zone_, crossing_}) list->setMaxVisibleItems(20);
    // The size to compose for before the sign's controller is installed;
    // once the controller reports its own, that one counts.
    screenWidth_ = site_form::addEdit(fields, 5, 0, "屏宽", "DeviceWidthEdit");
    screenHeight_ = site_form::addEdit(fields, 6, 0, "屏高", "DeviceHeightEdit");
    for (QLineEdit* edit : {screenWidth_, screenHeight_}) {
        // Up to four digits, so at most 9999. The pattern also accepts an empty field, which
        // stands for no planned size.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), edit));
        edit->setPlaceholderText(QString::fromUtf8("控制卡报告"));
        edit->setToolTip(
            QString::fromUtf8("控制卡安装前编辑节目用的屏幕尺寸（像素）；不填则等控制卡上线后报告，"
                              "控制卡报告的尺寸优先"));
    }

    auto* pageBox = new QGroupBox(this);
    auto* pageBoxLayout = new QVBoxLayout(pageBox);
    pages_ = new QStackedWidget(pageBox);
    pages_->setObjectName("DevicePages");
    pageBoxLayout->addWidget(pages_);
    // One pointer is reused: each makePage() call points it at the new page's layout, so a page's
    // fields must be added before the next call.
    QGridLayout* page = nullptr;
    networkPage_ = makePage(pages_, "NetworkPage", page);
    ip_ = site_form::addEdit(page, 0, 0, "设备IP", "DeviceIpEdit");
    port_ = site_form::addEdit(page, 1, 0, "设备端口", "DevicePortEdit");
    networkTimeout_ = site_form::addEdit(page, 2, 0, "接收超时(单位:ms)", "NetworkTimeoutEdit");
    serialPage_ = makePage(pages_, "SerialPage", page);
    serialPort_ = site_form::addList(page, 0, 0, "串口", "SerialPortBox", {});
    baudRate_ = site_form::addList(page, 1, 0, "波特率", "BaudRateBox", kBaudRates);
    serialTimeout_ = site_form::addEdit(page, 2, 0, "接收超时(单位:ms)", "SerialTimeoutEdit");
    serverPage_ = makePage(pages_, "ServerPage", page);
    server_ = site_form::addList(page, 0, 0, "所属服务器", "OwnerServerBox", {});
    fields->addWidget(pageBox, 0, 2, 7, 1);
    fields->setColumnStretch(2, 1);

    connect(transport_, &QComboBox::currentIndexChanged, this, &TDevForm::applyPageRule);
    connect(linkMode_, &QComboBox::currentIndexChanged, this, &TDevForm::applyPageRule);

    QHBoxLayout* buttons = site_form::editButtons(
        this, [this] { AddButtonClick(); }, [this] { ChangeButtonClick(); },
        [this] { DeleteButtonClick(); });

    grid_ = site_form::makeGrid(this, "DeviceGrid", kGridRows,
                                {QString(), QString::fromUtf8("名称"), QString::fromUtf8("区域号"),
                                 QString::fromUtf8("路口号"), QString::fromUtf8("通讯方式"),
                                 QString::fromUtf8("连接方式")});
    for (auto [column, width] : {std::pair{kRowColumn, 40},
                                 {kNameColumn, 170},
                                 {kZoneColumn, 70},
                                 {kCrossingColumn, 70},
                                 {kTransportColumn, 80}})
        grid_->setColumnWidth(column, width);
    for (int r = 0; r < kGridRows; ++r)
        site_form::setCell(grid_, r, kRowColumn, QString::number(r + 1));
    site_form::onRowChosen(grid_, this, [this](int row) { StringGrid1Click(row); });
    site_form::arrange(this, fields, buttons, grid_, 600, 520);

    shell.bindMenuAction("N4", [this] { exec(); });
}

void TDevForm::showEvent(QShowEvent* event) {
    fillGrid();
    fillLists();
    // This must follow fillLists(), since a combo box selects its first item when items are added
    // to an empty list.
    clearFields();
    site_form::clearSelection(grid_);  // the cleared fields describe no row
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TDevForm::fillGrid() {
    QSignalBlocker quiet(grid_);  // refilling is no row click
    for (int r = 0; r < kGridRows; ++r)
        for (int c = kNameColumn; c <= kLinkModeColumn; ++c) site_form::setCell(grid_, r, c, {});
    int row = 0;
    for (int d = 0; d < kDeviceCount && row < kGridRows; ++d) {
        const DeviceRecord& device = context_.site.devices[d];
        if (!device.inUse()) continue;
        site_form::setCell(grid_, row, kNameColumn, fromGbk(fieldBytes(device.name)));
        // Free slots are skipped, so row and device index differ: with devices 0 and 4 in use, row
        // 1 holds 4. selectedEntry() reads the index back from here.
        grid_->item(row, kNameColumn)->setData(kEntryRole, d);
        site_form::setCell(grid_, row, kZoneColumn, QString::number(device.zone));
        site_form::setCell(grid_, row, kCrossingColumn, QString::number(device.crossing));
        site_form::setCell(grid_, row, kTransportColumn, QString::number(device.transport));
        site_form::setCell(grid_, row, kLinkModeColumn, QString::number(device.linkMode));
        ++row;
    }
}

void TDevForm::fillLists() {
    for (QComboBox* list : {zone_, crossing_}) {
        list->clear();
        list->addItems(site_form::byteNumbers());
    }
    // Port and server names are read from the site at each opening, so changes made since the last
    // one show.
    serialPort_->clear();
    serialPort_->addItems(context_.site.serialPortNames());
    server_->clear();
    for (const ServerRecord& server : context_.site.servers)
        if (server.inUse()) server_->addItem(fromGbk(fieldBytes(server.name)));
}

void TDevForm::clearFields() {
    for (QLineEdit* edit :
         {name_, ip_, port_, networkTimeout_, serialTimeout_, screenWidth_, screenHeight_})
        edit->clear();
    // transport_ must be cleared before linkMode_: while serial is chosen, applyPageRule() answers
    // a cleared link mode by setting it back to kDirect.
    for (QComboBox* list :
         {zone_, crossing_, transport_, linkMode_, serialPort_, baudRate_, server_})
        list->setCurrentIndex(-1);
    // The lists signal only a changed index, so when they were already cleared this call is what
    // settles the page.
    applyPageRule();
}

void TDevForm::applyPageRule() {
    int transport = transport_->currentIndex();
    if (transport == kSerial) {
        // Serial goes with a direct link only. Setting the index may enter this method again
        // through the signal; the inner call finds kDirect already set, so it signals nothing
        // further and ends.
        linkMode_->setCurrentIndex(kDirect);
        linkMode_->setEnabled(false);
        pages_->setCurrentWidget(serialPage_);
        return;
    }
    linkMode_->setEnabled(true);
    // With no transport chosen (-1) the network page shows, even if the link mode says server.
    bool throughServer = transport >= 0 && linkMode_->currentIndex() == kThroughServer;
    pages_->setCurrentWidget(throughServer ? serverPage_ : networkPage_);
}

int TDevForm::selectedEntry() const {
    int row = site_form::selectedRow(grid_);
    // A blank row must give -1 here: a cell without a stored index would read as 0, which is the
    // first device.
    if (row < 0 || site_form::cellText(grid_, row, kNameColumn).isEmpty()) return -1;
    return grid_->item(row, kNameColumn)->data(kEntryRole).toInt();
}

void TDevForm::StringGrid1Click(int row) {
    if (row < 0 || site_form::cellText(grid_, row, kNameColumn).isEmpty()) {
        clearFields();
        // A blank row starts a new device as TCP with a direct link. clearFields() leaves both
        // lists at -1, so the defaults are set after it.
        transport_->setCurrentIndex(kTcp);
        linkMode_->setCurrentIndex(kDirect);
        applyPageRule();
        return;
    }
    // The fields come from the record and not from the cells, since the grid shows only part of
    // it. The index is that of the selected row, so row must be the selected one.
    const DeviceRecord& device = context_.site.devices[selectedEntry()];
    name_->setText(fromGbk(fieldBytes(device.name)));
    // The two sizes count only together: 128 by 0 shows as two empty fields.
    const bool planned = device.plannedWidth != 0 && device.plannedHeight != 0;
    screenWidth_->setText(planned ? QString::number(device.plannedWidth) : QString());
    screenHeight_->setText(planned ? QString::number(device.plannedHeight) : QString());
    zone_->setCurrentIndex(device.zone);
    crossing_->setCurrentIndex(device.crossing);
    // Values beyond the lists (from a hand-edited file) select nothing.
    transport_->setCurrentIndex(device.transport <= kSerial ? device.transport : -1);
    linkMode_->setCurrentIndex(device.linkMode <= kThroughServer ? device.linkMode : -1);
    applyPageRule();
    if (device.transport == kSerial) {
        serialPort_->setCurrentIndex(serialPort_->findText(fromGbk(fieldBytes(device.serialPort))));
        baudRate_->setCurrentIndex(baudRate_->findText(QString::number(device.baudRate)));
        serialTimeout_->setText(QString::number(device.timeout));
    } else if (device.linkMode == kThroughServer) {
        server_->setCurrentIndex(server_->findText(fromGbk(fieldBytes(device.server))));
    } else {
        ip_->setText(fromGbk(fieldBytes(device.ip)));
        port_->setText(QString::number(device.port));
        networkTimeout_->setText(QString::number(device.timeout));
    }
}

DeviceInput TDevForm::input() const {
    // The fields of hidden pages are sent too, and typed numbers go as text. A list with no choice
    // gives -1 where its index is sent and an empty text where its text is.
    DeviceInput in;
    in.name = name_->text();
    in.zone = zone_->currentIndex();
    in.crossing = crossing_->currentIndex();
    in.transport = transport_->currentIndex();
    in.linkMode = linkMode_->currentIndex();
    in.ip = ip_->text();
    in.port = port_->text();
    in.networkTimeout = networkTimeout_->text();
    in.serialPort = serialPort_->currentText();
    in.baudRate = baudRate_->currentText();
    in.serialTimeout = serialTimeout_->text();
    in.server = server_->currentText();
    in.screenWidth = screenWidth_->text();
    in.screenHeight = screenHeight_->text();
    return in;
}

void TDevForm::report(const SiteOutcome& outcome, bool deleted) {
    site_form::report(services_.messages, this, outcome);
    // Tables read again (another program changed them) show anew too.
    if (!outcome.done() && !outcome.reloaded) return;
    // The refill rewrites the device indexes that the selection goes by, so it comes first.
    fillGrid();
    // The stored entry is the selected one; after a delete nothing is.
    site_form::selectEntry(grid_, kNameColumn, deleted ? -1 : outcome.index);
    shell_.rebuildTree();
}

void TDevForm::AddButtonClick() {
    report(shell_.operations().addDevice(shell_.caller(), input()).value, false);
}

void TDevForm::ChangeButtonClick() {
    // With no filled row selected the index is -1. The form does not stop there but leaves the
    // answer to the operation, whose outcome report() shows.
    report(shell_.operations().changeDevice(shell_.caller(), selectedEntry(), input()).value, false);
}

void TDevForm::DeleteButtonClick() {
    report(shell_.operations().deleteDevice(shell_.caller(), selectedEntry()).value, true);
}

}  // namespace glow
