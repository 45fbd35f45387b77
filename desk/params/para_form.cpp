/*
 * Builds the parameter window and moves values between its controls and the page objects that
 * exchange blocks with the sign. A read button hands the page object a struct of values and copies
 * it back to the controls after a successful read; a write button gathers the controls and passes
 * them on. The page objects share one exchange, which works through the operations channel below
 * and reports to the status line. One page tab is visible at a time. openDialog runs
 * prepareOpening before showing the window, because that step fills the zone and crossing lists
 * and decides which programme boxes appear.
 */
#include "desk/params/para_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "desk/common/change_pass_form.h"
#include "desk/common/dialog_place.h"
#include "desk/common/reg_pass_form.h"
#include "ops/operations.h"
#include "desk/params/scan_form.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "desk/transfer/firmware_font_page.h"

namespace glow {
namespace {

// The page objects work with the index of the chosen item, not its text, so the order of items
// carries the meaning. A new list has index -1, nothing chosen; lists that need a start value,
// such as the two port lists, get it from the caller afterwards.
QComboBox* makeList(QWidget* parent, const QString& name, const QStringList& items) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    list->setCurrentIndex(-1);  // adding items to an empty list would select the first
    // Never squeezed below its longest item ("待转区模式"), and two-digit
    // numbers get room to be read at a glance.
    list->setMinimumContentsLength(3);
    // With the Minimum policy the size hint becomes the lower bound of the width, so the layout
    // may widen the list but not cut its text. The vertical policy is passed through unchanged.
    list->setSizePolicy(QSizePolicy::Minimum, list->sizePolicy().verticalPolicy());
    return list;
}

QLineEdit* makeEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default, so pressing Enter in an edit would click one of
    // them. Here that could start an exchange with the sign.
    button->setAutoDefault(false);
    return button;
}

QLabel* label(QWidget* parent, const QString& text) {
    return new QLabel(text, parent);
}

// A row of buttons aligned to the right.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

// A control that comes and goes with a mode keeps its room while hidden.
void keepPlaceWhenHidden(QWidget* widget) {
    // sizePolicy() returns a copy, so the changed policy has to be set back on the widget to take
    // effect.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Adding items to the emptied list would select the first one, so the wanted index is set last; -1
// leaves the list blank. Changes made in code don't emit activated, so the handlers connected to
// that signal stay quiet during a refill.
void refill(QComboBox* list, const QStringList& items, int select) {
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(select);
}

// The three arrays below run in parallel and are indexed by page number, so their order has to
// agree with kBasic, kComm, kPrograms, kExtended and kFirmware. A new page needs an entry in each
// of them and a higher bound in the loops that count to 5.
const char* const kPageNames[] = {"basicPage", "commPage", "programPage", "extendedPage",
                                  "firmwarePage"};
const char* const kPageButtonNames[] = {"basicPageButton", "commPageButton", "programPageButton",
                                        "extendedPageButton", "firmwarePageButton"};
const char* const kPageCaptions[] = {"基本参数", "通讯参数", "节目参数", "扩展参数", "内核字库"};

}  // namespace

namespace {

// The dialog's blocks through the site's operations, which check the
// caller, record the exchange and drop the link when it fails.
class OperationsChannel : public BlockChannel {
public:
    // Keeps references, not copies: the operations and the caller have to outlive the channel, and
    // so the window that owns it.
    OperationsChannel(ops::Operations& operations, const ops::Caller& caller)
        : operations_(operations), caller_(caller) {}

    // The caller fixes the size of the buffer and the reply is fitted to it: a shorter reply
    // leaves zeros at the end, a longer one is cut. With a buffer of 64 bytes and a reply of 60,
    // the 60 are copied and the last 4 are 0. After a failure the buffer is left as it came in.
    BlockReply read(int device, uint8_t code, std::vector<uint8_t>& bytes) override {
        const auto result = operations_.readBlockBytes(caller_, ops::SignId::at(device), code);
        if (result.ok()) {
            std::fill(bytes.begin(), bytes.end(), uint8_t(0));
            std::copy_n(result.value.begin(), std::min(bytes.size(), result.value.size()),
                        bytes.begin());
        }
        return replyOf(result);
    }
    // The block is handed on together with the optional known bytes, which pass through untouched,
    // so an absent value stays distinct from an empty one.
    BlockReply write(int device, uint8_t code, std::span<const uint8_t> bytes,
                     std::optional<std::span<const uint8_t>> known) override {
        const auto result =
            operations_.writeBlockBytes(caller_, ops::SignId::at(device), code, bytes, known);
        BlockReply reply = replyOf(result);
        // replyOf fills in the result code and the error text alone, so the store message is added
        // here, whatever the outcome was.
        reply.storeMessage = result.value.storeMessage;
        return reply;
    }

private:
    // A failed exchange says the dialog's "获取失败"/"设置失败"; any other
    // failure its own message.
    static BlockReply replyOf(const ops::Outcome& outcome) {
        // Three cases: success returns the default reply; a failure with a link result carries
        // that code and sets no message; a failure without one gets -1 and the outcome's own text.
        // A link result of 3 thus gives result 3 without text, while a refusal before the link was
        // used gives -1 with its reason.
        BlockReply reply;
        if (outcome.ok()) return reply;
        reply.result = outcome.linkResult.value_or(-1);
        if (!outcome.linkResult) reply.message = outcome.message;
        return reply;
    }

    ops::Operations& operations_;
    const ops::Caller& caller_;
};

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// exchange dereferences channel_ and the page objects take the exchange, so the declarations have
// to keep channel, exchange, pages in that order.
TParaForm::TParaForm(DeskContext& context, const DeskServices& services, PasswordStore& passwords,
                     ops::Operations& operations, const ops::Caller& caller, StatusSink* mainStatus,
                     QWidget* parent)
    : QDialog(parent),
      context_(context),
      services_(services),
      operations_(operations),
      caller_(caller),
      passwords_(passwords),
      status_(*this, mainStatus),
      channel_(std::make_unique<OperationsChannel>(operations, caller)),
      exchange_(*channel_, services.messages, context.state, context.site),
      basic_(exchange_, context.signs),
      comm_(exchange_),
      groups_(exchange_),
      io_(exchange_),
      extended_(exchange_) {
    setObjectName("ParaForm");
    setWindowTitle(QStringLiteral("参数管理"));
    setModal(true);
    exchange_.setMessageParent(this);
    exchange_.setStatusSink(&status_);

    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    column->addLayout(row, 1);
    auto* left = new QFrame(this);
    left->setObjectName("LeftPanel");
    left->setFrameShape(QFrame::StyledPanel);
    auto* buttons = new QVBoxLayout(left);
    for (int page = 0; page < 5; ++page) {
        auto* button = new QToolButton(left);
        button->setObjectName(kPageButtonNames[page]);
        button->setText(QString::fromUtf8(kPageCaptions[page]));
        button->setFixedSize(96, 56);
        if (page == kFirmware) button->setStyleSheet("color: red;");
        // The page number is captured by value, because the loop variable is gone by the time a
        // click arrives.
        connect(button, &QToolButton::clicked, this, [this, page] { PageButtonClick(page); });
        pageButtons_[page] = button;
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    // Reached only behind the administrator lock.
    auto* changePasswords = makeButton(left, "changePasswordsButton", QStringLiteral("修改密码"));
    // The dialog can live on the stack because exec() returns only once it has closed. It works on
    // the same password store that this window was given.
    connect(changePasswords, &QPushButton::clicked, this, [this] {
        TChangePassForm dialog(passwords_, services_.messages, this);
        dialog.exec();
    });
    buttons->addWidget(changePasswords);
    row->addWidget(left);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    // The sheets are created without a parent because addTab takes ownership of them. They are
    // added in page order, which makes the tab index equal to the page number; shownPage and
    // showPage rely on that.
    for (int page = 0; page < 5; ++page) {
        auto* sheet = new QWidget;
        sheet->setObjectName(kPageNames[page]);
        pages_->addTab(sheet, QString::fromUtf8(kPageCaptions[page]));
    }
    buildBasicPage(pages_->widget(kBasic));
    buildCommPage(pages_->widget(kComm));
    buildProgramPage(pages_->widget(kPrograms));
    buildExtendedPage(pages_->widget(kExtended));
    // Has to run before any page button can be clicked: PageButtonClick calls firmwarePage_ after
    // a switch to any page, not just this one.
    buildFirmwarePage(pages_->widget(kFirmware));
    row->addWidget(pages_, 1);
    // The other tabs are hidden rather than removed, so the indexes of the pages don't shift.
    for (int page = 1; page < 5; ++page) pages_->setTabVisible(page, false);

    // The blocks shown may be another sign's until they are read: the line
    // names the sign every button acts on.
    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName("paraStatusBar");
    statusBar_->setSizeGripEnabled(false);
    signLabel_ = new QLabel(statusBar_);
    signLabel_->setObjectName("signLabel");
    // A permanent widget stays in view while showMessage displays a temporary text, so progress
    // messages don't cover the name of the sign.
    statusBar_->addPermanentWidget(signLabel_);
    column->addWidget(statusBar_);
    resize(820, 580);
}

TParaForm::~TParaForm() = default;

// Keeps pointers without taking ownership, so both forms have to outlive their use here. Until
// this is called, choosing the custom scan order opens no editor and the firmware page stays
// closed.
void TParaForm::useDialogs(TScanForm& scanForm, TRegPassForm& passForm) {
    scanForm_ = &scanForm;
    passForm_ = &passForm;
}

// ------------------------------------------------------------------ pages

void TParaForm::buildBasicPage(QWidget* page) {
    // The display block stands on the left, the controller ID and the firmware versions on the
    // right. Each group has its own buttons and is exchanged on its own, so reading one leaves the
    // fields of the others alone.
    auto* layout = new QHBoxLayout(page);

    auto* display = new QGroupBox(QStringLiteral("基本参数"), page);
    display->setObjectName("displayGroup");
    auto* grid = new QGridLayout(display);
    width_ = makeEdit(display, "displayWidthEdit");
    height_ = makeEdit(display, "displayHeightEdit");
    panelType_ = makeList(display, "panelTypeList", display_items::panelType());
    dotOrder_ = makeList(display, "dotOrderList", display_items::dotOrder());
    dataPolarity_ = makeList(display, "dataPolarityList", display_items::dataPolarity());
    oePolarity_ = makeList(display, "oePolarityList", display_items::oePolarity());
    decoderOutput_ = makeList(display, "decoderOutputList", display_items::decoderOutput());
    blanking_ = makeEdit(display, "blankingTimeEdit");
    scanMode_ = makeList(display, "scanModeList", display_items::scanMode());
    dataRows_ = makeList(display, "dataRowsList", display_items::dataRows());
    scanOrder_ = makeList(display, "scanOrderList", display_items::scanOrder());
    const std::pair<const char*, QWidget*> cells[] = {{"屏宽", width_},
                                                      {"屏高", height_},
                                                      {"屏型", panelType_},
                                                      {"点阵", dotOrder_},
                                                      {"数据极性", dataPolarity_},
                                                      {"OE极性", oePolarity_},
                                                      {"译码输出", decoderOutput_},
                                                      {"消影时间", blanking_},
                                                      {"扫描方式", scanMode_},
                                                      {"数据行数", dataRows_}};
    // Two label and control pairs share a grid row. Cell i goes to row i / 2 with its label in
    // column (i % 2) * 2 and its control one further right: cell 5, the OE polarity, takes row 2,
    // columns 2 and 3. The ten cells fill rows 0 to 4, which leaves row 5 for the scan order with
    // its wider list.
    int i = 0;
    for (const auto& [text, widget] : cells) {
        grid->addWidget(label(display, QString::fromUtf8(text)), i / 2, (i % 2) * 2);
        grid->addWidget(widget, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    grid->addWidget(label(display, QStringLiteral("循环块位置")), 5, 0);
    grid->addWidget(scanOrder_, 5, 1, 1, 3);
    auto* read = makeButton(display, "displayReadButton", QStringLiteral("获取"));
    auto* write = makeButton(display, "displayWriteButton", QStringLiteral("设置"));
    grid->addLayout(buttonRow({read, write}), 6, 0, 1, 4);
    grid->setRowStretch(7, 1);
    connect(read, &QPushButton::clicked, this, [this] {
        // The struct starts from what is on screen, so a field that the read doesn't change keeps
        // its present value. If the read fails, the struct is dropped and the controls stay as
        // they were. The serial, network, brightness, screen power and restart groups read in the
        // same way.
        DisplayControls c = displayControls();
        if (basic_.readDisplay(c)) setDisplayControls(c);
    });
    connect(write, &QPushButton::clicked, this, [this] { basic_.writeDisplay(displayControls()); });
    // activated is emitted for a choice by the user and not for setCurrentIndex, so a read that
    // brings back the custom scan order doesn't open the editor. It also fires when the current
    // item is picked again, which lets the user reopen the editor for an order already chosen.
    connect(scanOrder_, &QComboBox::activated, this, [this](int index) {
        if (index == BasicPage::kCustomScanOrder && scanForm_)
            basic_.chooseCustomScanOrder([this](ScanOrderBytes& order) { scanForm_->edit(order); });
    });
    layout->addWidget(display, 3);

    auto* right = new QVBoxLayout;
    auto* id = new QGroupBox(QStringLiteral("控制卡ID"), page);
    id->setObjectName("controllerIdGroup");
    auto* idGrid = new QGridLayout(id);
    // Both lists stay empty until prepareOpening fills them with 0 to 255; from then on the index
    // is the number itself.
    zone_ = makeList(id, "zoneList", {});
    crossing_ = makeList(id, "crossingList", {});
    idGrid->addWidget(label(id, QStringLiteral("区域号")), 0, 0);
    idGrid->addWidget(zone_, 0, 1);
    idGrid->addWidget(label(id, QStringLiteral("路口号")), 1, 0);
    idGrid->addWidget(crossing_, 1, 1);
    auto* idRead = makeButton(id, "controllerIdReadButton", QStringLiteral("获取"));
    auto* idWrite = makeButton(id, "controllerIdWriteButton", QStringLiteral("设置"));
    idGrid->addLayout(buttonRow({idRead, idWrite}), 2, 0, 1, 2);
    connect(idRead, &QPushButton::clicked, this, [this] {
        // The read changes these local copies, not the lists, so a failed read leaves both
        // selections as they are.
        int zone = zone_->currentIndex(), crossing = crossing_->currentIndex();
        if (!basic_.readControllerId(zone, crossing)) return;
        zone_->setCurrentIndex(zone);
        crossing_->setCurrentIndex(crossing);
    });
    // A list with nothing chosen gives -1, and that value is passed on as it is; this handler
    // makes no check of its own.
    connect(idWrite, &QPushButton::clicked, this,
            [this] { basic_.writeControllerId(zone_->currentIndex(), crossing_->currentIndex()); });
    right->addWidget(id);

    auto* firmware = new QGroupBox(QStringLiteral("固件版本"), page);
    firmware->setObjectName("firmwareGroup");
    auto* fwGrid = new QGridLayout(firmware);
    iap_ = makeEdit(firmware, "iapVersionEdit");
    app_ = makeEdit(firmware, "appVersionEdit");
    // The versions are only read from the sign, and the group has no write button, so the edits
    // are for display and for copying the text.
    iap_->setReadOnly(true);
    app_->setReadOnly(true);
    fwGrid->addWidget(label(firmware, QStringLiteral("IAP版本")), 0, 0);
    fwGrid->addWidget(iap_, 0, 1);
    fwGrid->addWidget(label(firmware, QStringLiteral("APP版本")), 1, 0);
    fwGrid->addWidget(app_, 1, 1);
    auto* fwRead = makeButton(firmware, "firmwareReadButton", QStringLiteral("获取"));
    fwGrid->addLayout(buttonRow({fwRead}), 2, 0, 1, 2);
    connect(fwRead, &QPushButton::clicked, this, [this] {
        QString iap, app;
        if (!basic_.readFirmwareVersions(iap, app)) return;
        iap_->setText(iap);
        app_->setText(app);
    });
    right->addWidget(firmware);
    right->addStretch(1);
    layout->addLayout(right, 2);
}

void TParaForm::buildCommPage(QWidget* page) {
    auto* layout = new QHBoxLayout(page);

    auto* serial = new QGroupBox(QStringLiteral("串口参数"), page);
    serial->setObjectName("serialGroup");
    auto* sGrid = new QGridLayout(serial);
    baudRate_ = makeList(serial, "baudRateList", comm_items::baudRate());
    parity_ = makeList(serial, "parityList", comm_items::parity());
    stopBits_ = makeList(serial, "stopBitsList", comm_items::stopBits());
    serialTimeout_ = makeEdit(serial, "serialTimeoutEdit");
    const std::pair<const char*, QWidget*> sCells[] = {{"波特率", baudRate_},
                                                       {"校验位", parity_},
                                                       {"停止位", stopBits_},
                                                       {"超时时间", serialTimeout_}};
    int r = 0;
    for (const auto& [text, widget] : sCells) {
        sGrid->addWidget(label(serial, QString::fromUtf8(text)), r, 0);
        sGrid->addWidget(widget, r++, 1);
    }
    auto* sRead = makeButton(serial, "serialReadButton", QStringLiteral("获取"));
    auto* sWrite = makeButton(serial, "serialWriteButton", QStringLiteral("设置"));
    // After the loop r is one past the last field, so the buttons take row 4 and the stretch row
    // 5. The stretch takes up spare height, which keeps the fields together at the top. A further
    // field needs no change here.
    sGrid->addLayout(buttonRow({sRead, sWrite}), r, 0, 1, 2);
    sGrid->setRowStretch(r + 1, 1);
    connect(sRead, &QPushButton::clicked, this, [this] {
        SerialControls c = serialControls();
        if (comm_.readSerial(c)) setSerialControls(c);
    });
    connect(sWrite, &QPushButton::clicked, this, [this] { comm_.writeSerial(serialControls()); });
    layout->addWidget(serial);

    auto* network = new QGroupBox(QStringLiteral("网络参数"), page);
    network->setObjectName("networkGroup");
    auto* nGrid = new QGridLayout(network);
    workMode_ = makeList(network, "workModeList", comm_items::workMode());
    protocol_ = makeList(network, "protocolList", comm_items::protocol());
    ip_ = makeEdit(network, "ipEdit");
    mask_ = makeEdit(network, "maskEdit");
    gateway_ = makeEdit(network, "gatewayEdit");
    port_ = makeEdit(network, "portEdit");
    serverIp_ = makeEdit(network, "serverIpEdit");
    serverPort_ = makeEdit(network, "serverPortEdit");
    const std::pair<const char*, QWidget*> nCells[] = {
        {"工作模式", workMode_}, {"通讯方式", protocol_},    {"IP地址", ip_},
        {"子网掩码", mask_},     {"网关", gateway_},         {"端口", port_},
        {"服务器IP", serverIp_}, {"服务器端口", serverPort_}};
    // The row counter is started again for this grid; with eight fields it ends at 8, the row of
    // the buttons, and the stretch follows in row 9.
    r = 0;
    for (const auto& [text, widget] : nCells) {
        nGrid->addWidget(label(network, QString::fromUtf8(text)), r, 0);
        nGrid->addWidget(widget, r++, 1);
    }
    auto* nRead = makeButton(network, "networkReadButton", QStringLiteral("获取"));
    auto* nWrite = makeButton(network, "networkWriteButton", QStringLiteral("设置"));
    nGrid->addLayout(buttonRow({nRead, nWrite}), r, 0, 1, 2);
    nGrid->setRowStretch(r + 1, 1);
    connect(nRead, &QPushButton::clicked, this, [this] {
        NetworkControls c = networkControls();
        if (comm_.readNetwork(c)) setNetworkControls(c);
    });
    connect(nWrite, &QPushButton::clicked, this, [this] { comm_.writeNetwork(networkControls()); });
    layout->addWidget(network);
}

void TParaForm::buildProgramPage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);

    auto* groups = new QGroupBox(QStringLiteral("节目组参数"), page);
    groups->setObjectName("programGroupGroup");
    auto* gColumn = new QVBoxLayout(groups);
    auto* gTop = new QHBoxLayout;
    portMode_ = makeList(groups, "portModeList", program_items::portMode());
    programPort_ = makeList(groups, "programPortList", program_items::portNumber());
    // makeList leaves nothing chosen, but the boxes belong to some port at any time, so the list
    // starts at the first one.
    programPort_->setCurrentIndex(0);
    selectAll_ = new QCheckBox(QStringLiteral("全选"), groups);
    selectAll_->setObjectName("selectAllBox");
    gTop->addWidget(label(groups, QStringLiteral("端口模式")));
    gTop->addWidget(portMode_);
    gTop->addWidget(label(groups, QStringLiteral("端口号")));
    gTop->addWidget(programPort_);
    gTop->addWidget(selectAll_);
    gTop->addStretch(1);
    gColumn->addLayout(gTop);
    // Box j at column j % 8 (65 pixels wide) and row j / 8 (20 pixels high).
    auto* boxPanel = new QWidget(groups);
    boxPanel->setObjectName("programBoxPanel");
    boxPanel->setFixedSize(8 * 65, 8 * 20);
    for (int j = 0; j < ProgramGroupPage::kBoxes; ++j) {
        auto* box = new QCheckBox(QStringLiteral("节目%1").arg(j), boxPanel);
        box->setObjectName(QStringLiteral("programBox%1").arg(j));
        // The boxes are placed by hand, without a layout, in a panel of fixed size. Box 13, for
        // example, falls in column 5 and row 1, so its corner is at x = 325, y = 20. The panel has
        // room for 8 rows of 8; more boxes would need a higher panel.
        box->setGeometry((j % 8) * 65, (j / 8) * 20, 65, 20);
        // Hidden until prepareOpening knows how many programmes the sign has.
        box->hide();
        programBoxes_[j] = box;
    }
    gColumn->addWidget(boxPanel);
    auto* gRead = makeButton(groups, "programGroupReadButton", QStringLiteral("获取"));
    auto* gWrite = makeButton(groups, "programGroupWriteButton", QStringLiteral("设置"));
    gColumn->addLayout(buttonRow({gRead, gWrite}));
    // The boxes go in with the ticks now on screen and come back with those to show for the chosen
    // port. When the switch is refused, the list already displays the new port, so it is set back
    // to the one the page object still works on; otherwise the list and the boxes would disagree.
    connect(programPort_, &QComboBox::activated, this, [this](int port) {
        ProgramBoxes boxes = programBoxes();
        if (groups_.choosePort(port, boxes))
            setProgramBoxes(boxes);
        else
            programPort_->setCurrentIndex(groups_.currentPort());
    });
    // clicked comes from the user alone and carries the new state of the box. The boxes are
    // gathered first because the struct also tells tickAll which of them are visible;
    // setProgramBoxes then shows the result.
    connect(selectAll_, &QCheckBox::clicked, this, [this](bool state) {
        ProgramBoxes boxes = programBoxes();
        ProgramGroupPage::tickAll(state, boxes);
        setProgramBoxes(boxes);
    });
    connect(gRead, &QPushButton::clicked, this, [this] {
        int mode = portMode_->currentIndex();
        ProgramBoxes boxes = programBoxes();
        if (!groups_.read(mode, boxes)) return;
        portMode_->setCurrentIndex(mode);
        // The list returns to the first port together with the boxes that were read, so that the
        // ticks on screen are not taken for those of the port chosen before.
        programPort_->setCurrentIndex(0);
        setProgramBoxes(boxes);
    });
    // The screen holds the ticks of one port only, so whatever is written for the other ports has
    // to come from groups_ itself.
    connect(gWrite, &QPushButton::clicked, this,
            [this] { groups_.write(portMode_->currentIndex(), programBoxes()); });
    layout->addWidget(groups);

    auto* io = new QGroupBox(QStringLiteral("IO输出"), page);
    io->setObjectName("ioGroup");
    auto* ioRow = new QHBoxLayout(io);
    auto* ioLeft = new QGridLayout;
    ioPort_ = makeList(io, "ioPortList", program_items::portNumber());
    ioPort_->setCurrentIndex(0);
    ioWorkMode_ = makeList(io, "ioWorkModeList", program_items::ioWorkMode());
    ioValueLabel_ = label(io, QStringLiteral("端口值"));
    ioValueLabel_->setObjectName("ioValueLabel");
    // A placeholder filling for the state without a mode; applyWorkMode replaces the items as soon
    // as a mode is chosen or read.
    ioValue_ = makeList(io, "ioValueList", program_items::values(-1));
    ioLeft->addWidget(label(io, QStringLiteral("端口号")), 0, 0);
    ioLeft->addWidget(ioPort_, 0, 1);
    ioLeft->addWidget(label(io, QStringLiteral("工作模式")), 1, 0);
    ioLeft->addWidget(ioWorkMode_, 1, 1);
    ioLeft->addWidget(ioValueLabel_, 2, 0);
    ioLeft->addWidget(ioValue_, 2, 1);
    auto* ioRead = makeButton(io, "ioReadButton", QStringLiteral("获取"));
    auto* ioWrite = makeButton(io, "ioWriteButton", QStringLiteral("设置"));
    ioLeft->addLayout(buttonRow({ioRead, ioWrite}), 3, 0, 1, 2);
    ioLeft->setRowStretch(4, 1);
    ioRow->addLayout(ioLeft);

    ioSlotGroup_ = new QGroupBox(io);
    ioSlotGroup_->setObjectName("ioSlotGroup");
    auto* slotGrid = new QGridLayout(ioSlotGroup_);
    // One head per column, in the grid of the rows, so that each stands over
    // its controls.
    const char* const heads[] = {"时段", "结束时", "工作模式", "值"};
    for (int c = 0; c < 4; ++c) {
        QLabel* head = label(ioSlotGroup_, QString::fromUtf8(heads[c]));
        head->setObjectName(QStringLiteral("ioSlotHead%1").arg(c));
        slotGrid->addWidget(head, 0, c);
    }
    // Slot s stands in grid row s + 1, because row 0 holds the heads. The index s is captured by
    // value in the handler, so each mode list acts on the value list of its own row.
    for (int s = 0; s < 4; ++s) {
        slotGrid->addWidget(label(ioSlotGroup_, QStringLiteral("时段%1").arg(s + 1)), s + 1, 0);
        auto* end = new QTimeEdit(ioSlotGroup_);
        end->setObjectName(QStringLiteral("ioSlotEnd%1").arg(s));
        end->setDisplayFormat("HH:mm");
        ioSlotEnd_[s] = end;
        ioSlotMode_[s] = makeList(ioSlotGroup_, QStringLiteral("ioSlotMode%1").arg(s),
                                  program_items::slotMode());
        ioSlotValue_[s] = makeList(ioSlotGroup_, QStringLiteral("ioSlotValue%1").arg(s),
                                   program_items::values(-1));
        keepPlaceWhenHidden(ioSlotValue_[s]);
        ioSlotValue_[s]->hide();
        slotGrid->addWidget(end, s + 1, 1);
        slotGrid->addWidget(ioSlotMode_[s], s + 1, 2);
        slotGrid->addWidget(ioSlotValue_[s], s + 1, 3);
        connect(ioSlotMode_[s], &QComboBox::activated, this,
                [this, s](int mode) { applySlotMode(s, mode); });
    }
    slotGrid->setRowStretch(5, 1);
    slotGrid->setColumnStretch(4, 1);
    // The last slot always ends with the day.
    ioSlotEnd_[3]->setTime(QTime(23, 59));
    // Disabling keeps the user from changing the time but not the code: setIoControls sets this
    // edit like the other three.
    ioSlotEnd_[3]->setEnabled(false);
    ioRow->addWidget(ioSlotGroup_, 1);
    // Showing and hiding by work mode must not move the other controls.
    for (QWidget* w : {static_cast<QWidget*>(ioSlotGroup_), static_cast<QWidget*>(ioValueLabel_),
                       static_cast<QWidget*>(ioValue_)})
        keepPlaceWhenHidden(w);
    ioSlotGroup_->hide();
    ioValueLabel_->hide();
    ioValue_->hide();

    // This covers a choice by the user. setIoControls changes the list in code, which doesn't emit
    // activated, and therefore calls applyWorkMode itself.
    connect(ioWorkMode_, &QComboBox::activated, this, [this](int mode) { applyWorkMode(mode); });
    // Works like the programme port above: the values on screen go in, those for the new port come
    // back, and a refused switch puts the list back.
    connect(ioPort_, &QComboBox::activated, this, [this](int port) {
        IoControls c = ioControls();
        if (io_.choosePort(port, c))
            setIoControls(c);
        else
            ioPort_->setCurrentIndex(io_.currentPort());
    });
    connect(ioRead, &QPushButton::clicked, this, [this] {
        // Unlike the other reads this one starts from a fresh struct, so nothing on screen is
        // carried into the result. The port list then returns to the first port to go with the
        // values shown.
        IoControls c;
        if (!io_.read(c)) return;
        ioPort_->setCurrentIndex(0);
        setIoControls(c);
    });
    connect(ioWrite, &QPushButton::clicked, this, [this] { io_.write(ioControls()); });
    layout->addWidget(io);
}

void TParaForm::buildExtendedPage(QWidget* page) {
    using extended_items::numbers;
    auto* layout = new QVBoxLayout(page);

    auto* brightness = new QGroupBox(QStringLiteral("亮度参数"), page);
    brightness->setObjectName("brightnessGroup");
    auto* bGrid = new QGridLayout(brightness);
    adjustMode_ = makeList(brightness, "adjustModeList", extended_items::adjustMode());
    level_ = makeList(brightness, "levelList", numbers(32, false));
    bGrid->addWidget(label(brightness, QStringLiteral("调节方式")), 0, 0);
    bGrid->addWidget(adjustMode_, 0, 1, 1, 3);
    bGrid->addWidget(label(brightness, QStringLiteral("当前亮度")), 0, 4);
    bGrid->addWidget(level_, 0, 5, 1, 3);
    // The heads stand over their columns, in both halves.
    const char* const heads[] = {"定时亮度", "开始时", "开始分", "亮度值"};
    // The right half leaves out head 0, so the caption of the slot column stands once, at the far
    // left. The remaining heads of that half land in columns 5 to 7, over the hour, minute and
    // level of slots 3 and 4.
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 4; ++c)
            if (half == 0 || c > 0)
                bGrid->addWidget(label(brightness, QString::fromUtf8(heads[c])), 1, half * 4 + c);
    for (int s = 0; s < 4; ++s) {
        // Two columns of two rows: slots 1 and 2 left, 3 and 4 right.
        const int row = 2 + s % 2, col = (s / 2) * 4;
        // With s = 2, the third slot, row is 2 and col is 4: its label stands in column 4 and its
        // three lists in columns 5 to 7. The four slots use rows 2 and 3, and the buttons follow
        // in row 4 across all 8 columns.
        brightnessHour_[s] =
            makeList(brightness, QStringLiteral("brightnessHour%1").arg(s), numbers(24, false));
        brightnessMinute_[s] =
            makeList(brightness, QStringLiteral("brightnessMinute%1").arg(s), numbers(60, false));
        brightnessLevel_[s] =
            makeList(brightness, QStringLiteral("brightnessLevel%1").arg(s), numbers(32, false));
        bGrid->addWidget(label(brightness, QStringLiteral("时段%1").arg(s + 1)), row, col);
        bGrid->addWidget(brightnessHour_[s], row, col + 1);
        bGrid->addWidget(brightnessMinute_[s], row, col + 2);
        bGrid->addWidget(brightnessLevel_[s], row, col + 3);
    }
    auto* bRead = makeButton(brightness, "brightnessReadButton", QStringLiteral("获取"));
    auto* bWrite = makeButton(brightness, "brightnessWriteButton", QStringLiteral("设置"));
    bGrid->addLayout(buttonRow({bRead, bWrite}), 4, 0, 1, 8);
    connect(bRead, &QPushButton::clicked, this, [this] {
        BrightnessControls c = brightnessControls();
        if (extended_.readBrightness(c)) setBrightnessControls(c);
    });
    connect(bWrite, &QPushButton::clicked, this,
            [this] { extended_.writeBrightness(brightnessControls()); });
    layout->addWidget(brightness);

    auto* lower = new QHBoxLayout;
    auto* power = new QGroupBox(QStringLiteral("定时开关屏"), page);
    power->setObjectName("screenPowerGroup");
    auto* pGrid = new QGridLayout(power);
    powerMode_ = makeList(power, "powerModeList", extended_items::powerMode());
    powerCommand_ = makeList(power, "powerCommandList", extended_items::powerCommand());
    offPeriod_ = makeList(power, "offPeriodList", extended_items::offPeriod());
    offStartHour_ = makeList(power, "offStartHourList", numbers(24, true));
    offStartMinute_ = makeList(power, "offStartMinuteList", numbers(60, true));
    offEndHour_ = makeList(power, "offEndHourList", numbers(24, true));
    offEndMinute_ = makeList(power, "offEndMinuteList", numbers(60, true));
    const std::pair<const char*, QWidget*> pCells[] = {{"模式", powerMode_},
                                                       {" 指令(手动有效)", powerCommand_},
                                                       {"开关组", offPeriod_},
                                                       {"关屏开始时", offStartHour_},
                                                       {"关屏开始分", offStartMinute_},
                                                       {"关屏结束时", offEndHour_},
                                                       {"关屏结束分", offEndMinute_}};
    int i = 0;
    for (const auto& [text, widget] : pCells) {
        // The first three cells take a row each, with the control spanning three columns; the four
        // times follow two to a row. For i = 4 this gives row 3, column 2, and for i = 6 row 4,
        // column 2, so the start time fills row 3, the end time row 4, and row 5 is free for the
        // buttons.
        const int row = i < 3 ? i : 3 + (i - 3) / 2, col = i < 3 ? 0 : ((i - 3) % 2) * 2;
        pGrid->addWidget(label(power, QString::fromUtf8(text)), row, col);
        pGrid->addWidget(widget, row, col + 1, 1, i < 3 ? 3 : 1);
        ++i;
    }
    auto* pRead = makeButton(power, "screenPowerReadButton", QStringLiteral("获取"));
    auto* pWrite = makeButton(power, "screenPowerWriteButton", QStringLiteral("设置"));
    pGrid->addLayout(buttonRow({pRead, pWrite}), 5, 0, 1, 4);
    // By the time activated arrives the list already shows the new period, while the hour and
    // minute lists still hold the values of the one before. The struct therefore goes in with the
    // new period and the old times, and comes back with what to show. There is no refusal to undo
    // here.
    connect(offPeriod_, &QComboBox::activated, this, [this](int period) {
        ScreenPowerControls c = screenPowerControls();
        extended_.choosePeriod(period, c);
        setScreenPowerControls(c);
    });
    connect(pRead, &QPushButton::clicked, this, [this] {
        ScreenPowerControls c = screenPowerControls();
        if (extended_.readScreenPower(c)) setScreenPowerControls(c);
    });
    connect(pWrite, &QPushButton::clicked, this,
            [this] { extended_.writeScreenPower(screenPowerControls()); });
    lower->addWidget(power);

    auto* restart = new QGroupBox(QStringLiteral("定时重启"), page);
    restart->setObjectName("restartGroup");
    auto* rGrid = new QGridLayout(restart);
    restartEnabled_ = new QCheckBox(QStringLiteral("是否启用    重启时间"), restart);
    restartEnabled_->setObjectName("restartEnabledBox");
    restartHour_ = makeList(restart, "restartHourList", numbers(24, true));
    restartMinute_ = makeList(restart, "restartMinuteList", numbers(60, true));
    rGrid->addWidget(restartEnabled_, 0, 0);
    auto* time = new QHBoxLayout;
    time->addWidget(restartHour_);
    time->addWidget(label(restart, QStringLiteral(":")));
    time->addWidget(restartMinute_);
    time->addStretch(1);
    rGrid->addLayout(time, 1, 0);
    auto* rRead = makeButton(restart, "restartReadButton", QStringLiteral("获取"));
    auto* rWrite = makeButton(restart, "restartWriteButton", QStringLiteral("设置"));
    rGrid->addLayout(buttonRow({rRead, rWrite}), 2, 0);
    rGrid->setRowStretch(3, 1);
    connect(rRead, &QPushButton::clicked, this, [this] {
        RestartControls c = restartControls();
        if (extended_.readRestart(c)) setRestartControls(c);
    });
    connect(rWrite, &QPushButton::clicked, this,
            [this] { extended_.writeRestart(restartControls()); });
    lower->addWidget(restart);
    layout->addLayout(lower);
    layout->addStretch(1);
}

void TParaForm::buildFirmwarePage(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    // This page is given the operations and the caller directly instead of the shared exchange, so
    // its work doesn't pass through channel_. The sheet is its parent and deletes it.
    firmwarePage_ = new FirmwareFontPage(context_, services_, operations_, caller_, page);
    layout->addWidget(firmwarePage_);
}

// -------------------------------------------------------- page selection

int TParaForm::shownPage() const {
    return pages_->currentIndex();
}

// A number outside the pages is ignored. The firmware page asks for its password on each click,
// even when it is already in view; without a password form, or when unlocking fails, the present
// page stays.
void TParaForm::PageButtonClick(int page) {
    if (page < 0 || page > kFirmware) return;
    if (page == kFirmware && (!passForm_ || !passForm_->unlock(TRegPassForm::kPage, this))) return;
    showPage(page);
    // Called after a switch to any page, and after showPage, so that on the firmware page it comes
    // later than pageShown.
    firmwarePage_->disableEnable();
}

void TParaForm::showPage(int page) {
    // Read before the tabs are touched, because the calls below change the current index.
    const int before = shownPage();
    // The order matters: the new tab has to be visible before it can become current, and it has to
    // be current before the others are hidden. Hiding the current tab would make the tab widget
    // pick another page by itself.
    pages_->setTabVisible(page, true);
    pages_->setCurrentIndex(page);
    for (int other = 0; other < 5; ++other)
        if (other != page) pages_->setTabVisible(other, false);
    // A click on the button of the page in view changes nothing on it, so values already entered
    // survive.
    if (before == page) return;
    // What each page does when it comes into view.
    if (page == kPrograms) {
        // The page objects are told first; then both port lists go back to the first port, so a
        // port chosen on an earlier visit doesn't linger on screen.
        groups_.pageShown();
        io_.pageShown();
        programPort_->setCurrentIndex(0);
        ioPort_->setCurrentIndex(0);
    } else if (page == kExtended) {
        using extended_items::numbers;
        // The four time lists are emptied of their choice each time the page comes into view. The
        // other controls of the page keep what they show.
        refill(offStartHour_, numbers(24, true), -1);
        refill(offStartMinute_, numbers(60, true), -1);
        refill(offEndHour_, numbers(24, true), -1);
        refill(offEndMinute_, numbers(60, true), -1);
    } else if (page == kFirmware) {
        firmwarePage_->pageShown();
    }
}

// The position is worked out for each showing, so the window follows its parent even when that was
// moved after the constructor ran.
void TParaForm::showEvent(QShowEvent* event) {
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TParaForm::StatusLine::showStatus(const QString& text) {
    form_.statusBar_->showMessage(text);
    form_.statusBar_->repaint();  // the exchange blocks the event loop next
    // The main window's sink is optional; without it the text appears in this window alone.
    if (main_) main_->showStatus(text);
}

// Qt keeps override cursors on a stack, so each call with true needs exactly one with false. A
// missing one would leave the wait cursor over the whole application.
void TParaForm::StatusLine::setBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Brings the window to its starting state for the sign now selected: first page, name of the sign,
// no zone or crossing chosen, boxes to match the programmes. It has to run on each opening,
// because the same window can be opened for another sign and keeps its controls in between.
void TParaForm::prepareOpening() {
    showPage(kBasic);
    const int device = context_.state.device;
    QString sign = ExchangeStatus::signName(context_.site, device);
    // The range is tested first because device is used as an index in the last condition. Zone and
    // crossing are added for a device in use; zone 3 and crossing 12 give "(区域号3 路口号12)" after the
    // name. Otherwise the name stands alone.
    if (device >= 0 && device < kDeviceCount && context_.site.devices[device].inUse()) {
        const DeviceRecord& record = context_.site.devices[device];
        sign += QStringLiteral(" (区域号%1 路口号%2)").arg(record.zone).arg(record.crossing);
    }
    signLabel_->setText(QStringLiteral("当前控制卡: ") + sign);
    statusBar_->clearMessage();
    // The items run from 0 to 255 in order, so index and number agree, as the ID buttons expect.
    // Refilling with -1 drops the choice left from the sign shown before.
    QStringList numbers;
    for (int n = 0; n < 256; ++n) numbers << QString::number(n);
    refill(zone_, numbers, -1);
    refill(crossing_, numbers, -1);
    const ProgramDirectory directory = context_.signs.directory(context_.state.device);
    // The count is capped at the number of boxes that exist. With 10 programmes, boxes 0 to 9 are
    // shown and unticked, and the rest are hidden with their ticks left alone; programBoxes
    // reports the visibility next to each tick, so the two can be told apart.
    const int shown = std::min<int>(directory.count, ProgramGroupPage::kBoxes);
    for (int j = 0; j < ProgramGroupPage::kBoxes; ++j) {
        programBoxes_[j]->setHidden(j >= shown);
        if (j < shown) programBoxes_[j]->setChecked(false);
    }
}

// exec() returns when the window is closed, show() at once. The constructor makes the window
// modal, so with show() too the application's other windows take no input while it is open.
void TParaForm::openDialog() {
    prepareOpening();
    if (showsModally_)
        exec();
    else
        show();
}

// ------------------------------------------------ controls <-> page values

DisplayControls TParaForm::displayControls() const {
    // The edits are passed on as plain text and the lists as indexes, -1 where nothing is chosen.
    // Nothing is checked here, so the page object gets exactly what the user sees.
    DisplayControls c;
    c.width = width_->text();
    c.height = height_->text();
    c.blankingTime = blanking_->text();
    c.panelType = panelType_->currentIndex();
    c.dotOrder = dotOrder_->currentIndex();
    c.dataPolarity = dataPolarity_->currentIndex();
    c.oePolarity = oePolarity_->currentIndex();
    c.decoderOutput = decoderOutput_->currentIndex();
    c.scanMode = scanMode_->currentIndex();
    c.dataRows = dataRows_->currentIndex();
    c.scanOrder = scanOrder_->currentIndex();
    return c;
}

void TParaForm::setDisplayControls(const DisplayControls& c) {
    width_->setText(c.width);
    height_->setText(c.height);
    blanking_->setText(c.blankingTime);
    panelType_->setCurrentIndex(c.panelType);
    dotOrder_->setCurrentIndex(c.dotOrder);
    dataPolarity_->setCurrentIndex(c.dataPolarity);
    oePolarity_->setCurrentIndex(c.oePolarity);
    decoderOutput_->setCurrentIndex(c.decoderOutput);
    scanMode_->setCurrentIndex(c.scanMode);
    dataRows_->setCurrentIndex(c.dataRows);
    scanOrder_->setCurrentIndex(c.scanOrder);
}

SerialControls TParaForm::serialControls() const {
    // The braces fill the struct by position, so the order has to follow its declaration. Three of
    // the values are plain indexes, and swapping two of them would still compile.
    return {baudRate_->currentIndex(), parity_->currentIndex(), stopBits_->currentIndex(),
            serialTimeout_->text()};
}

void TParaForm::setSerialControls(const SerialControls& c) {
    baudRate_->setCurrentIndex(c.baudRate);
    parity_->setCurrentIndex(c.parity);
    stopBits_->setCurrentIndex(c.stopBits);
    serialTimeout_->setText(c.timeout);
}

NetworkControls TParaForm::networkControls() const {
    // Filled by position as well: two indexes, then six texts. Exchanged texts, such as mask and
    // gateway, would compile and end up in the wrong field.
    return {workMode_->currentIndex(),
            protocol_->currentIndex(),
            ip_->text(),
            mask_->text(),
            gateway_->text(),
            port_->text(),
            serverIp_->text(),
            serverPort_->text()};
}

void TParaForm::setNetworkControls(const NetworkControls& c) {
    workMode_->setCurrentIndex(c.workMode);
    protocol_->setCurrentIndex(c.protocol);
    ip_->setText(c.ip);
    mask_->setText(c.mask);
    gateway_->setText(c.gateway);
    port_->setText(c.port);
    serverIp_->setText(c.serverIp);
    serverPort_->setText(c.serverPort);
}

ProgramBoxes TParaForm::programBoxes() const {
    ProgramBoxes boxes;
    for (int j = 0; j < ProgramGroupPage::kBoxes; ++j) {
        boxes.ticked[size_t(j)] = programBoxes_[j]->isChecked();
        // isHidden() tells whether the box itself was hidden. isVisible() would also be false
        // whenever its page or the window is not on screen, and would then report the boxes of
        // existing programmes as missing.
        boxes.visible[size_t(j)] = !programBoxes_[j]->isHidden();
    }
    return boxes;
}

// Sets the ticks and ignores the visible flags; which boxes are shown is decided in
// prepareOpening.
void TParaForm::setProgramBoxes(const ProgramBoxes& boxes) {
    for (int j = 0; j < ProgramGroupPage::kBoxes; ++j)
        programBoxes_[j]->setChecked(boxes.ticked[size_t(j)]);
}

// Hidden lists are gathered like the shown ones, so a mode without a value still brings along
// whatever index its list holds.
IoControls TParaForm::ioControls() const {
    IoControls c;
    c.workMode = ioWorkMode_->currentIndex();
    c.value = ioValue_->currentIndex();
    for (int s = 0; s < 4; ++s) {
        c.timeSlots[s].end = ioSlotEnd_[s]->time();
        c.timeSlots[s].mode = ioSlotMode_[s]->currentIndex();
        c.timeSlots[s].value = ioSlotValue_[s]->currentIndex();
    }
    return c;
}

// The choice of values depends on the mode, so the list is filled anew and starts at its first
// item. An earlier value is lost; whoever wants a certain value has to set it after this call.
void TParaForm::applyWorkMode(int mode) {
    refill(ioValue_, program_items::values(mode), 0);
    ioSlotGroup_->setVisible(IoOutputPage::slotsVisible(mode));
    ioValueLabel_->setVisible(IoOutputPage::valueVisible(mode));
    ioValue_->setVisible(IoOutputPage::valueVisible(mode));
}

// Does for one slot what applyWorkMode does for the port. The hidden list keeps its room, so the
// columns of the slot grid don't move.
void TParaForm::applySlotMode(int slot, int mode) {
    refill(ioSlotValue_[slot], program_items::values(mode), 0);
    ioSlotValue_[slot]->setVisible(IoOutputPage::valueVisible(mode));
}

void TParaForm::setIoControls(const IoControls& c) {
    ioWorkMode_->setCurrentIndex(c.workMode);
    // Has to come before the value is set: it refills the list and selects item 0. A value of 1
    // set beforehand would be back at 0 afterwards. The slots below keep to the same order of
    // mode, refill and value.
    applyWorkMode(c.workMode);
    ioValue_->setCurrentIndex(c.value);
    for (int s = 0; s < 4; ++s) {
        ioSlotEnd_[s]->setTime(c.timeSlots[s].end);
        ioSlotMode_[s]->setCurrentIndex(c.timeSlots[s].mode);
        applySlotMode(s, c.timeSlots[s].mode);
        ioSlotValue_[s]->setCurrentIndex(c.timeSlots[s].value);
    }
}

BrightnessControls TParaForm::brightnessControls() const {
    BrightnessControls c;
    c.adjustMode = adjustMode_->currentIndex();
    c.level = level_->currentIndex();
    // The slots are filled by position as hour, minute and level, all of them list indexes, so the
    // order has to match the struct that setBrightnessControls reads by name.
    for (int s = 0; s < 4; ++s)
        c.timeSlots[s] = {brightnessHour_[s]->currentIndex(), brightnessMinute_[s]->currentIndex(),
                          brightnessLevel_[s]->currentIndex()};
    return c;
}

void TParaForm::setBrightnessControls(const BrightnessControls& c) {
    adjustMode_->setCurrentIndex(c.adjustMode);
    level_->setCurrentIndex(c.level);
    for (int s = 0; s < 4; ++s) {
        brightnessHour_[s]->setCurrentIndex(c.timeSlots[s].hour);
        brightnessMinute_[s]->setCurrentIndex(c.timeSlots[s].minute);
        brightnessLevel_[s]->setCurrentIndex(c.timeSlots[s].level);
    }
}

ScreenPowerControls TParaForm::screenPowerControls() const {
    ScreenPowerControls c;
    c.mode = powerMode_->currentIndex();
    c.command = powerCommand_->currentIndex();
    c.period = offPeriod_->currentIndex();
    c.startHour = offStartHour_->currentIndex();
    c.startMinute = offStartMinute_->currentIndex();
    c.endHour = offEndHour_->currentIndex();
    c.endMinute = offEndMinute_->currentIndex();
    return c;
}

void TParaForm::setScreenPowerControls(const ScreenPowerControls& c) {
    powerMode_->setCurrentIndex(c.mode);
    powerCommand_->setCurrentIndex(c.command);
    // Setting the period in code doesn't emit activated, so the handler of this list, which itself
    // ends in this method, isn't started again.
    offPeriod_->setCurrentIndex(c.period);
    offStartHour_->setCurrentIndex(c.startHour);
    offStartMinute_->setCurrentIndex(c.startMinute);
    offEndHour_->setCurrentIndex(c.endHour);
    offEndMinute_->setCurrentIndex(c.endMinute);
}

RestartControls TParaForm::restartControls() const {
    // Filled by position: the tick, then hour and minute. The last two are both indexes, so the
    // compiler would not notice if they were swapped.
    return {restartEnabled_->isChecked(), restartHour_->currentIndex(),
            restartMinute_->currentIndex()};
}

void TParaForm::setRestartControls(const RestartControls& c) {
    restartEnabled_->setChecked(c.enabled);
    restartHour_->setCurrentIndex(c.hour);
    restartMinute_->setCurrentIndex(c.minute);
}

}  // namespace glow
