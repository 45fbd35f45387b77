/*
 * Builds the firmware and font page and starts its transfers for the device that is current in the
 * desk state. Uploads are checked here and then handed to the transfer dialog as callbacks with
 * their own copies of the device index and file details, while enabling firmware and reading the
 * font list call the operations directly. useTransferDialogs() must have run before the upload,
 * enable, list and batch buttons do anything. The enable button links the two halves: a verified
 * upload switches it on, and a successful enable or disableEnable() switches it off.
 */
#include "desk/transfer/firmware_font_page.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/common/desk_context.h"
#include "core/common/file_dialogs.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "ops/operations.h"
#include "core/site/ccust.h"
#include "core/transfer/firmware_fonts.h"
#include "desk/transfer/send_thread_form.h"
#include "desk/transfer/up_font_bat_form.h"

namespace glow {
namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // The page sits inside a dialog, where Enter in an edit would press an auto-default button and
    // might start an upload.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* makeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// Row 0 holds the titles, which leaves 64 - 1 = 63 rows for fonts.
constexpr int kGridRows = 64;

}  // namespace

// Context, operations and caller are kept as references and must outlive the page; the services
// are copied.
FirmwareFontPage::FirmwareFontPage(DeskContext& context, const DeskServices& services,
                                   ops::Operations& operations, const ops::Caller& caller,
                                   QWidget* page)
    : QWidget(page),
      context_(context),
      services_(services),
      operations_(operations),
      caller_(caller) {
    setObjectName("FirmwareFontPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* kernel = new QGroupBox(QStringLiteral("内核参数"), this);
    auto* kernelRow = new QHBoxLayout(kernel);
    kernelRow->addWidget(new QLabel(QStringLiteral("内核文件"), kernel));
    edit15_ = makeEdit(kernel, "Edit15");
    kernelRow->addWidget(edit15_, 1);
    auto* button23 = makeButton(kernel, "Button23", QStringLiteral("..."));
    kernelRow->addWidget(button23);
    button21_ = makeButton(kernel, "Button21", QStringLiteral("上传内核文件"));
    button22_ = makeButton(kernel, "Button22", QStringLiteral("启用新内核文件"));
    // Starts disabled, and in this class only the handler set in useTransferDialogs() enables it.
    button22_->setEnabled(false);
    kernelRow->addWidget(button21_);
    kernelRow->addWidget(button22_);
    column->addWidget(kernel);

    auto* lower = new QHBoxLayout;
    auto* fonts = new QGroupBox(QStringLiteral("字库参数"), this);
    auto* fontColumn = new QVBoxLayout(fonts);
    grid_ = new QTableWidget(kGridRows, 3, fonts);
    grid_->setObjectName("StringGrid1");
    // The real headers are hidden because clearGrid() writes the titles into row 0 as ordinary
    // cells. That row scrolls with the list, and font rows start at 1.
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setColumnWidth(0, 32);
    grid_->setColumnWidth(1, 246);
    grid_->setColumnWidth(2, 90);
    // Wide enough for the three columns whole beside the vertical scroll bar.
    grid_->setMinimumWidth(32 + 246 + 90 + grid_->verticalScrollBar()->sizeHint().width() +
                           2 * grid_->frameWidth());
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setWordWrap(false);
    fontColumn->addWidget(grid_, 1);
    auto* button25 = makeButton(fonts, "Button25", QStringLiteral("获取字库列表"));
    fontColumn->addWidget(button25, 0, Qt::AlignRight);
    lower->addWidget(fonts, 1);

    auto* upload = new QGroupBox(QStringLiteral("上传字库"), this);
    auto* form = new QGridLayout(upload);
    form->addWidget(new QLabel(QStringLiteral("字库文件"), upload), 0, 0);
    edit16_ = makeEdit(upload, "Edit16");
    form->addWidget(edit16_, 0, 1);
    auto* button14 = makeButton(upload, "Button14", QStringLiteral("..."));
    form->addWidget(button14, 0, 2);
    form->addWidget(new QLabel(QStringLiteral("字库名称"), upload), 1, 0);
    edit11_ = makeEdit(upload, "Edit11");
    form->addWidget(edit11_, 1, 1, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("字库大小"), upload), 2, 0);
    comboBox49_ = new QComboBox(upload);
    comboBox49_->setObjectName("ComboBox49");
    comboBox49_->addItems({"16*16", "24*24", "32*32", "40*40", "48*48", "56*56", "64*64"});
    // Adding the items made the first size current. With -1 the operator has to choose, and
    // Button24Click() refuses to upload until then.
    comboBox49_->setCurrentIndex(-1);
    form->addWidget(comboBox49_, 2, 1, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("字库类型"), upload), 3, 0);
    comboBox50_ = new QComboBox(upload);
    comboBox50_->setObjectName("ComboBox50");
    // Unlike the size, the type keeps the first item as its starting choice, and pageShown() does
    // not reset it, so the last choice lasts from one showing to the next.
    comboBox50_->addItems({QStringLiteral("英文"), QStringLiteral("中文")});
    form->addWidget(comboBox50_, 3, 1, 1, 2);
    auto* button24 = makeButton(upload, "Button24", QStringLiteral("上传字库文件"));
    auto* button7 = makeButton(upload, "Button7", QStringLiteral("批量上传字库"));
    form->addWidget(button24, 4, 1);
    form->addWidget(button7, 5, 1);
    // Row 6 is empty and takes the spare height, which keeps the controls together at the top.
    form->setRowStretch(6, 1);
    lower->addWidget(upload);
    column->addLayout(lower, 1);

    connect(button23, &QPushButton::clicked, this, &FirmwareFontPage::Button23Click);
    connect(button21_, &QPushButton::clicked, this, &FirmwareFontPage::Button21Click);
    connect(button22_, &QPushButton::clicked, this, &FirmwareFontPage::Button22Click);
    connect(button25, &QPushButton::clicked, this, &FirmwareFontPage::Button25Click);
    connect(button14, &QPushButton::clicked, this, &FirmwareFontPage::Button14Click);
    connect(button24, &QPushButton::clicked, this, &FirmwareFontPage::Button24Click);
    connect(button7, &QPushButton::clicked, this, &FirmwareFontPage::Button7Click);
    // Puts the titles in place for the time before the first pageShown().
    clearGrid();
}

void FirmwareFontPage::useTransferDialogs(TSendThreadForm& sendForm, TUpFontBatForm& batchForm) {
    sendForm_ = &sendForm;
    batchForm_ = &batchForm;
    // The worker reports a verified firmware from its own thread.
    QPointer<QPushButton> button(button22_);
    sendForm.workers().setFirmwareVerifiedHandler([button] {
        // Widgets may only be touched on the GUI thread, so the change is queued to the button's
        // thread instead of being made in the worker's call. The handler captures the button alone
        // and uses no member of the page.
        QMetaObject::invokeMethod(
            button,
            [button] {
                if (button) button->setEnabled(true);
            },
            Qt::QueuedConnection);
    });
}

void FirmwareFontPage::inform(const QString& text) {
    // The enclosing dialog is the parent of the message, not this page, which is only a child
    // widget in it.
    services_.messages.inform(window(), text);
}

void FirmwareFontPage::pageShown() {
    // The enable button and the font type are left alone here, so a firmware verified before the
    // page was left can still be enabled on return, unless disableEnable() was called.
    edit15_->clear();
    edit16_->clear();
    edit11_->clear();
    comboBox49_->setCurrentIndex(-1);
    clearGrid();
}

void FirmwareFontPage::disableEnable() {
    button22_->setEnabled(false);
}

void FirmwareFontPage::clearGrid() {
    // clearContents() deletes the items of row 0 as well, so the titles have to be written again
    // each time.
    grid_->clearContents();
    auto title = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        grid_->setItem(0, column, item);
    };
    title(1, QStringLiteral("字库名称"));
    title(2, QStringLiteral("字库大小"));
}

void FirmwareFontPage::Button23Click() {
    const QString file =
        services_.files.openFile(window(), QStringLiteral("内核文件"), {}, QStringLiteral("*.bin"));
    // An empty name means no file was picked, and the path entered earlier stays.
    if (!file.isEmpty()) edit15_->setText(file);
}

void FirmwareFontPage::Button14Click() {
    const QString file = services_.files.openFile(window(), QStringLiteral("字库文件"), {}, {});
    if (!file.isEmpty()) edit16_->setText(file);
}

void FirmwareFontPage::Button21Click() {
    const QString path = edit15_->text();
    // An empty path ends without a message; a path that names no file is reported below.
    if (path.isEmpty() || !sendForm_) return;
    // A file that is not there is said here, before the dialog opens.
    if (!QFileInfo(path).isFile()) {
        inform(firmware_text::fileUnreadable());
        return;
    }
    // Enabled later by "启用新内核文件", once the checksum matched.
    const int device = context_.state.device;
    sendForm_->runOperation(
        [device, path](ops::Operations& operations, const ops::Caller& caller,
                       const ops::Work& work) -> ops::Outcome {
            return operations.uploadFirmware(caller, ops::SignId::at(device), path, false, work);
        },
        true);
    TSendThreadForm::Setup setup;
    setup.caption = firmware_text::uploadCaption();
    sendForm_->showTransfer(setup);
}

void FirmwareFontPage::Button22Click() {
    if (!sendForm_) return;
    // Runs directly from the click, without the transfer dialog, and acts on the device that is
    // current now, which need not be the one the firmware was uploaded to if the selection has
    // moved since.
    const auto enabled =
        operations_.enableFirmware(caller_, ops::SignId::at(context_.state.device));
    // After a failure the button stays enabled, so the operator can try again without a new
    // upload. The message is shown in both cases.
    if (enabled.ok()) button22_->setEnabled(false);
    inform(enabled.message);
}

void FirmwareFontPage::Button25Click() {
    if (!sendForm_) return;
    const auto fonts = operations_.fonts(caller_, ops::SignId::at(context_.state.device));
    // Leaving before clearGrid() keeps the previous list on screen when the reading fails.
    if (!fonts.ok()) {
        inform(fonts.message);
        return;
    }
    inform(font_text::listDone());
    clearGrid();
    const std::vector<ops::FontInfo>& list = fonts.value;
    // Font e goes into row e + 1, below the titles. The last index that fits is 62, in row 63;
    // further fonts are not shown. Column 0 gets neither a title nor a text.
    for (size_t e = 0; e < list.size() && int(e) + 1 < kGridRows; ++e) {
        for (auto [column, text] :
             {std::pair{1, list[e].shownName}, std::pair{2, list[e].shownSize}}) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(Qt::AlignCenter);
            grid_->setItem(int(e) + 1, column, item);
        }
    }
}

void FirmwareFontPage::Button24Click() {
    if (!sendForm_) return;
    // The size is derived from the item's text, such as "24*24", not from its position. No choice
    // and a text that yields no size end in the same message.
    const std::optional<uint8_t> size = fontSizeFromItem(comboBox49_->currentText());
    if (comboBox49_->currentIndex() < 0 || !size) {
        inform(font_text::noSizeChosen());
        return;
    }
    const QString path = edit16_->text();
    // A file that is not there is said here, before the dialog opens.
    if (!QFileInfo(path).isFile()) {
        inform(font_text::fileUnreadable());
        return;
    }
    // An empty answer means there is no objection; otherwise the text is the reason shown. The
    // check follows the test for the file's existence, so a missing file gets its own message.
    if (const QString refusal = checkFontFile(path, context_.site.maxPacket); !refusal.isEmpty()) {
        inform(refusal);
        return;
    }
    ops::FontFile font;
    font.path = path;
    font.name = edit11_->text();
    // The position in the box is the type passed on: 0 for "英文", 1 for "中文".
    font.type = comboBox50_->currentIndex();
    // The optional is known to hold a value here, because the test above returned otherwise.
    font.size = *size;
    const int device = context_.state.device;
    // The callback owns copies of the font details and the device index and refers to no control
    // of the page, so the fields may change while it runs.
    sendForm_->runOperation(
        [device, font](ops::Operations& operations, const ops::Caller& caller,
                       const ops::Work& work) -> ops::Outcome {
            return operations.uploadFont(caller, ops::SignId::at(device), font, work);
        },
        true);
    TSendThreadForm::Setup setup;
    setup.caption = font_text::uploadCaption();
    sendForm_->showTransfer(setup);
}

void FirmwareFontPage::Button7Click() {
    // Does nothing until useTransferDialogs() has supplied the batch dialog.
    if (batchForm_) batchForm_->showBatch();
}

}  // namespace glow
