/*
 * Shows an AreaEditor in a window of fixed size: a toolbar, the text box over the editor's own
 * document, a picture preview and a status bar. Handlers pass the user's action to the editor and
 * then call sync(), which fills the controls from the editor's state, so that state decides what
 * is shown. syncing_ marks changes made by the program, so that their signals are not taken for
 * the user's. Keys and mouse events of the text box go through eventFilter() first, which can
 * refuse typing and lets the user drag the box's edges.
 */
#include "desk/content/edit_word_form.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "desk/common/dialog_place.h"
#include "core/common/file_dialogs.h"
#include "core/common/message_service.h"
#include "core/content/rich_document.h"
#include "core/device/exchange_status.h"
#include "core/site/ccust.h"

namespace glow {

namespace {
constexpr int kClientWidth = 842;
constexpr int kClientHeight = 522;
// Room for the 20 pixel controls plus the row's margin of 1 pixel above and below.
constexpr int kToolbarHeight = 22;
constexpr int kTextRegionHeight = 251;
// Width in pixels of the strip along the right and bottom edges where the box can be grabbed.
constexpr int kEdgeMargin = 3;
}  // namespace

// The box's selection: formats go through the text edit, so that with
// nothing selected they apply to what is typed next.
class TEditWordForm::BoxSelection : public TextSelection {
public:
    explicit BoxSelection(QTextEdit& box) : box_(box) {}
    // A cursor reports the format of the character before it, so the position is one past the
    // start of the selection. With anchor 5 and position 2 it is set to 3 and reads the first
    // selected character, whichever way the selection was made.
    QTextCharFormat charFormat() const override {
        QTextCursor cursor = box_.textCursor();
        if (cursor.hasSelection()) {
            QTextCursor start(cursor.document());
            start.setPosition(std::min(cursor.position(), cursor.anchor()) + 1);
            return start.charFormat();
        }
        return box_.currentCharFormat();
    }
    void mergeCharFormat(const QTextCharFormat& modifier) override {
        box_.mergeCurrentCharFormat(modifier);
    }
    void mergeBlockFormat(const QTextBlockFormat& modifier) override {
        // textCursor() returns a copy, but the copy works on the same document, so it need not be
        // set back. Without a selection the paragraph under the cursor is changed.
        QTextCursor cursor = box_.textCursor();
        cursor.mergeBlockFormat(modifier);
    }

private:
    QTextEdit& box_;
};

TEditWordForm::TEditWordForm(DeskContext& context, const DeskServices& services, QWidget* parent)
    : QDialog(parent), editor_(context, services), context_(context), services_(services) {
    setObjectName("EditWordForm");
    setWindowTitle(QStringLiteral("区域节目编辑"));
    // Has to come before createControls(), which measures the charset list in this font.
    setFont(QFont(QStringLiteral("宋体"), 9));
    setModal(true);
    createControls();
    editor_.setMessageParent(this);
    // Needs the text box, so it follows createControls().
    selection_ = std::make_unique<BoxSelection>(*textBox_);
    editor_.setSelection(selection_.get());
    // saved_ becomes the result of editCurrentArea(). The outer handler is looked up at each save,
    // so it may be set or replaced after construction.
    editor_.setSavedHandler([this](const AreaPlace& place) {
        saved_ = true;
        if (savedHandler_) savedHandler_(place);
    });
    setFixedSize(kClientWidth, kClientHeight);
}

TEditWordForm::~TEditWordForm() = default;

void TEditWordForm::setSavedHandler(std::function<void(const AreaPlace&)> handler) {
    savedHandler_ = std::move(handler);
}

// The bar must already have its layout; buttons stand in it in the order of the calls.
QToolButton* TEditWordForm::addButton(QWidget* bar, const char* name, const QString& hint,
                                      const QString& glyph) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setText(glyph);
    button->setAutoRaise(true);
    button->setFixedSize(20, 20);
    bar->layout()->addWidget(button);
    return button;
}

void TEditWordForm::createControls() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setObjectName("ToolBar1");
    bar->setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    // A width of 0 leaves the width open, for a list whose items must be known first.
    auto combo = [&](const char* name, const QString& hint, int width) {
        auto* box = new QComboBox(bar);
        box->setObjectName(name);
        box->setToolTip(hint);
        box->setFixedHeight(20);
        if (width > 0) box->setFixedWidth(width);
        row->addWidget(box);
        return box;
    };
    fontList_ = combo("fontList", QStringLiteral("字名"), 145);
    // As wide as its longest item ("中文 GB2312") in the dialog's font.
    charsetList_ = combo("charsetList", QStringLiteral("字符集"), 0);
    charsetList_->addItems(AreaEditor::charsetItems());
    charsetList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    charsetList_->setFixedWidth(charsetList_->sizeHint().width());
    typeList_ = combo("typeList", QStringLiteral("类型"), 80);
    typeList_->addItems(AreaEditor::typeItems());
    sizeList_ = combo("sizeList", QStringLiteral("字大小"), 70);
    auto edit = [&](const char* label, const char* name, const QString& hint) {
        row->addWidget(new QLabel(QString::fromUtf8(label), bar));
        auto* box = new QLineEdit(bar);
        box->setObjectName(name);
        box->setToolTip(hint);
        box->setFixedSize(40, 20);
        // The pattern also matches an empty field, so a number can be deleted and typed anew;
        // sizeEditChange() deals with that state.
        box->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), box));
        row->addWidget(box);
        return box;
    };
    widthEdit_ = edit("宽", "widthEdit", QStringLiteral("宽度"));
    heightEdit_ = edit("高", "heightEdit", QStringLiteral("高度"));

    pictureButton_ = addButton(bar, "pictureButton", QStringLiteral("图片"), QStringLiteral("图"));
    auto* bold = addButton(bar, "boldButton", QStringLiteral("粗体"), QStringLiteral("B"));
    auto* italic = addButton(bar, "italicButton", QStringLiteral("斜体"), QStringLiteral("I"));
    auto* underline =
        addButton(bar, "underlineButton", QStringLiteral("下划线"), QStringLiteral("U"));
    // One font serves all three buttons, so each style is taken off again before the next is put
    // on.
    QFont glyphs = bold->font();
    glyphs.setBold(true);
    bold->setFont(glyphs);
    glyphs.setBold(false);
    glyphs.setItalic(true);
    italic->setFont(glyphs);
    glyphs.setItalic(false);
    glyphs.setUnderline(true);
    underline->setFont(glyphs);
    struct Colour {
        const char* name;
        const char* hint;
        QRgb colour;
    };
    for (const Colour& c :
         {Colour{"redButton", "红色", kTextRed}, Colour{"yellowButton", "黄色", kTextYellow},
          Colour{"greenButton", "绿色", kTextGreen}}) {
        auto* button = addButton(bar, c.name, QString::fromUtf8(c.hint), QString());
        QPixmap swatch(12, 12);
        swatch.fill(QColor::fromRgb(c.colour));
        button->setIcon(QIcon(swatch));
        // The colour is copied into the handler, because the list that c refers to is gone when
        // the button is clicked.
        connect(button, &QToolButton::clicked, this, [this, colour = c.colour] {
            editor_.setColour(colour);
            sync();
        });
    }
    auto* left = addButton(bar, "leftButton", QStringLiteral("居左"), QStringLiteral("左"));
    auto* centre = addButton(bar, "centreButton", QStringLiteral("居中"), QStringLiteral("中"));
    auto* right = addButton(bar, "rightButton", QStringLiteral("居右"), QStringLiteral("右"));
    auto* top = addButton(bar, "topButton", QStringLiteral("居上"), QStringLiteral("上"));
    auto* middle = addButton(bar, "middleButton", QStringLiteral("居中"), QStringLiteral("央"));
    auto* bottom = addButton(bar, "bottomButton", QStringLiteral("居下"), QStringLiteral("下"));
    lineSpacingButton_ =
        addButton(bar, "lineSpacingButton", QStringLiteral("行间距"), QStringLiteral("行"));
    auto* charSpacing =
        addButton(bar, "charSpacingButton", QStringLiteral("字间距"), QStringLiteral("字"));
    charSpacing->hide();
    auto* save = addButton(bar, "saveButton", QStringLiteral("保存"), QStringLiteral("存"));
    row->addStretch(1);
    column->addWidget(bar);

    // The text box at the top-left of its region, at the content's size.
    textRegion_ = new QScrollArea(this);
    textRegion_->setObjectName("textRegion");
    textRegion_->setFixedHeight(kTextRegionHeight);
    // The canvas keeps the size sync() gives it and the region scrolls over it; a resizable widget
    // would be stretched to the region instead.
    textRegion_->setWidgetResizable(false);
    auto* textCanvas = new QWidget;
    textCanvas->setObjectName("textCanvas");
    textBox_ = new QTextEdit(textCanvas);
    textBox_->setObjectName("textBox");
    // The box and the editor share one document. A change the editor makes to the text therefore
    // also raises textChanged here, which is why loading runs under syncing_.
    textBox_->setDocument(&editor_.document());
    textBox_->setFrameStyle(QFrame::NoFrame);
    // A scroll bar would take pixels away from the box, whose size stands for the area's size.
    textBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Pasted text loses its foreign fonts and colours.
    textBox_->setAcceptRichText(false);
    QPalette black = textBox_->palette();
    black.setColor(QPalette::Base, Qt::black);
    black.setColor(QPalette::Text, QColor::fromRgb(kTextRed));
    textBox_->setPalette(black);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // shape over an edge.
    textBox_->viewport()->setMouseTracking(true);
    // Mouse events of a text edit arrive at its viewport and key events at the edit itself, so
    // both need the filter.
    textBox_->viewport()->installEventFilter(this);
    textBox_->installEventFilter(this);
    textRegion_->setWidget(textCanvas);
    column->addWidget(textRegion_);

    previewRegion_ = new QScrollArea(this);
    previewRegion_->setObjectName("previewRegion");
    previewRegion_->setWidgetResizable(false);
    auto* previewCanvas = new QWidget;
    previewCanvas->setObjectName("previewCanvas");
    previewImage_ = new QLabel(previewCanvas);
    previewImage_->setObjectName("previewImage");
    // The picture is stretched to the label, which sync() makes as large as the box.
    previewImage_->setScaledContents(true);
    previewRegion_->setWidget(previewCanvas);
    column->addWidget(previewRegion_, 1);

    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar1");
    status->setSizeGripEnabled(false);
    statusPanel0_ = new QLabel(status);
    statusPanel0_->setObjectName("statusPanel0");
    statusPanel0_->setFixedWidth(250);
    statusPanel1_ = new QLabel(status);
    statusPanel1_->setObjectName("statusPanel1");
    statusPanel1_->setMinimumWidth(250);
    status->addWidget(statusPanel0_);
    status->addWidget(statusPanel1_, 1);
    column->addWidget(status);

    // The line spacing panel floats over the text region, hidden at start.
    lineSpacingPanel_ = new QFrame(this);
    lineSpacingPanel_->setObjectName("lineSpacingPanel");
    lineSpacingPanel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    lineSpacingPanel_->setAutoFillBackground(true);
    auto* panelColumn = new QVBoxLayout(lineSpacingPanel_);
    panelColumn->setContentsMargins(3, 3, 3, 3);
    trackBar_ = new QSlider(Qt::Vertical, lineSpacingPanel_);
    trackBar_->setObjectName("lineSpacingTrackBar");
    // The track bar and the number field share one range, so a value passes between them
    // unchanged.
    trackBar_->setRange(0, AreaEditor::kMaxSpacing);
    trackBar_->setTickPosition(QSlider::TicksBothSides);
    trackBar_->setTickInterval(1);
    // Puts 0 at the top; a vertical slider otherwise has its minimum at the bottom.
    trackBar_->setInvertedAppearance(true);
    trackBar_->setFixedHeight(120);
    spacingEdit_ = new QSpinBox(lineSpacingPanel_);
    spacingEdit_->setObjectName("lineSpacingEdit");
    spacingEdit_->setRange(0, AreaEditor::kMaxSpacing);
    panelColumn->addWidget(trackBar_, 0, Qt::AlignHCenter);
    panelColumn->addWidget(spacingEdit_);
    // The panel is in no layout of the dialog, so it has to take its size itself.
    lineSpacingPanel_->adjustSize();
    lineSpacingPanel_->hide();

    // activated and textEdited come only from the user, so sync() does not set them off.
    // editTextChanged and valueChanged also follow changes by the program, and their handlers
    // check syncing_.
    connect(typeList_, &QComboBox::activated, this, &TEditWordForm::typeListChange);
    connect(fontList_, &QComboBox::activated, this, &TEditWordForm::fontListChange);
    connect(sizeList_, &QComboBox::activated, this, &TEditWordForm::sizeListChange);
    connect(sizeList_, &QComboBox::editTextChanged, this, &TEditWordForm::sizeListEdited);
    connect(widthEdit_, &QLineEdit::textEdited, this, &TEditWordForm::sizeEditChange);
    connect(heightEdit_, &QLineEdit::textEdited, this, &TEditWordForm::sizeEditChange);
    connect(pictureButton_, &QToolButton::clicked, this, &TEditWordForm::pictureButtonClick);
    connect(bold, &QToolButton::clicked, this, [this] {
        editor_.toggleStyle(AreaEditor::Style::Bold);
        sync();
    });
    connect(italic, &QToolButton::clicked, this, [this] {
        editor_.toggleStyle(AreaEditor::Style::Italic);
        sync();
    });
    connect(underline, &QToolButton::clicked, this, [this] {
        editor_.toggleStyle(AreaEditor::Style::Underline);
        sync();
    });
    // The numbers are the editor's alignment values: 0, 1, 2 for left, centre, right here and for
    // top, middle, bottom below.
    const std::pair<QToolButton*, int> horizontals[] = {{left, 0}, {centre, 1}, {right, 2}};
    for (auto [button, value] : horizontals)
        connect(button, &QToolButton::clicked, this, [this, value] {
            editor_.setHorizontal(value);
            sync();
        });
    const std::pair<QToolButton*, int> verticals[] = {{top, 0}, {middle, 1}, {bottom, 2}};
    for (auto [button, value] : verticals)
        connect(button, &QToolButton::clicked, this, [this, value] {
            editor_.setVertical(value);
            sync();
        });
    connect(lineSpacingButton_, &QToolButton::clicked, this,
            &TEditWordForm::lineSpacingButtonClick);
    connect(trackBar_, &QSlider::valueChanged, this, &TEditWordForm::lineSpacingTrackBarChange);
    // The number field reaches the editor only through the track bar. Typing 4 moves the bar to 4,
    // whose handler then calls setSpacing(4) once.
    connect(spacingEdit_, &QSpinBox::valueChanged, this, [this](int value) {
        if (!syncing_) trackBar_->setValue(value);
    });
    connect(save, &QToolButton::clicked, this, &TEditWordForm::saveButtonClick);
    connect(textBox_, &QTextEdit::textChanged, this, &TEditWordForm::textBoxChanged);
}

// ---------------------------------------------------------------- opening

bool TEditWordForm::editCurrentArea() {
    // Without an area to take, the window is not shown and the caller gets false.
    if (!editor_.takeCurrentArea()) return false;
    // The window can be opened repeatedly, so a save from an earlier opening must not count.
    saved_ = false;
    int32_t fetched = 0;
    if (statusSink_) {
        // The window blocks while the controller answers.
        ExchangeStatus status(*statusSink_);
        status.begin(ExchangeStatus::signName(context_.site, editor_.place().sign),
                     QStringLiteral("获取字库列表"));
        // The call is made between begin() and end() so that the status shows it while it runs. A
        // result other than 0 is a failure, which does not keep the area from being opened.
        fetched = editor_.fetchFonts();
        status.end(fetched);
    } else {
        fetched = editor_.fetchFonts();
    }
    lineSpacingPanel_->hide();
    // Loading changes the shared document; without the flag textBoxChanged() would report it to
    // the editor as typing.
    syncing_ = true;
    editor_.load();
    // Gives text typed into an empty box the editor's base format.
    textBox_->setCurrentCharFormat(editor_.baseFormat());
    syncing_ = false;
    sync();
    // Has to follow sync(), which writes the markup into the same panel and would wipe out the
    // failure text. The next sync() replaces it.
    statusPanel1_->setText(fetched == 0 ? editor_.statusMarkup()
                                        : QStringLiteral("获取字库列表失败（%1）").arg(fetched));
    raise();
    // exec() returns when the window is closed, so saved_ then tells whether a save took place.
    // After show() the function returns before the user can do anything.
    if (showsModally_) {
        exec();
    } else {
        show();
    }
    return saved_;
}

// For code outside this class that has changed the editor directly, as the clock dialog does after
// storing a format.
void TEditWordForm::refresh() {
    sync();
}

// Shows the editor's state in the controls.
void TEditWordForm::sync() {
    // Held while the controls are filled, so that their signals do not call the editor again. The
    // end clears it without restoring an earlier value, so a caller must not count on its own
    // syncing_ lasting past this call.
    syncing_ = true;
    typeList_->setCurrentIndex(editor_.form());

    fontList_->clear();
    fontList_->addItems(editor_.fontItems());
    fontList_->setCurrentIndex(editor_.fontIndex());

    // The order counts: the items are replaced first, then the index is chosen, and the typed text
    // comes last because choosing an index overwrites it.
    sizeList_->setEditable(editor_.sizeEditable());
    sizeList_->clear();
    sizeList_->addItems(editor_.sizeItems());
    sizeList_->setCurrentIndex(editor_.sizeIndex());
    if (editor_.sizeEditable()) sizeList_->setEditText(editor_.sizeText());

    // A field being typed in is left alone while its number agrees with the box: "016" stays as
    // typed at width 16, and the text cursor does not jump. If the editor settled on another
    // number, the field is rewritten.
    const QSize box = editor_.box();
    if (!widthEdit_->hasFocus() || widthEdit_->text().toInt() != box.width())
        widthEdit_->setText(QString::number(box.width()));
    if (!heightEdit_->hasFocus() || heightEdit_->text().toInt() != box.height())
        heightEdit_->setText(QString::number(box.height()));

    pictureButton_->setVisible(editor_.pictureButtonVisible());
    pictureButton_->setToolTip(editor_.pictureHint());
    pictureButton_->setText(editor_.form() == AreaEditor::kClockForm ? QStringLiteral("时")
                                                                     : QStringLiteral("图"));

    textBox_->setFixedSize(box);
    // The canvas is 1000 pixels larger each way, so an edge can be dragged outwards without the
    // box being cut off at its parent. A box of 64 by 32 gets a canvas of 1064 by 1032.
    textBox_->parentWidget()->setFixedSize(std::max(box.width(), 1) + 1000,
                                           std::max(box.height(), 1) + 1000);

    const QImage& picture = editor_.preview();
    previewImage_->setFixedSize(box);
    // An empty pixmap clears the picture of an earlier area.
    previewImage_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
    previewImage_->parentWidget()->setFixedSize(std::max(box.width(), 1) + 1000,
                                                std::max(box.height(), 1) + 1000);

    statusPanel0_->setText(editor_.statusSize());
    statusPanel1_->setText(editor_.statusMarkup());
    // Both setters raise valueChanged when the number differs; syncing_ keeps that from reaching
    // setSpacing().
    trackBar_->setValue(editor_.spacing());
    spacingEdit_->setValue(editor_.spacing());
    syncing_ = false;
}

// ---------------------------------------------------------------- handlers

void TEditWordForm::typeListChange(int index) {
    editor_.changeType(index, true);
    sync();
}

void TEditWordForm::fontListChange(int index) {
    editor_.changeFont(index);
    sync();
}

void TEditWordForm::sizeListChange(int index) {
    // The editor gets both the index and the text, as it does from sizeListEdited(), where the
    // index may be missing.
    editor_.changeSize(index, sizeList_->itemText(index));
    sync();
}

void TEditWordForm::sizeListEdited(const QString& text) {
    // sync() itself changes the text of the editable list and would otherwise come back here.
    if (syncing_ || !editor_.sizeEditable()) return;
    // A size that is not in the list gives index -1, and the text alone carries it.
    editor_.changeSize(sizeList_->findText(text), text);
    sync();
}

void TEditWordForm::sizeEditChange() {
    // An empty field means the user is in the middle of typing; the box keeps its last size until
    // both have digits. A number too large for an int reads as 0.
    if (widthEdit_->text().isEmpty() || heightEdit_->text().isEmpty()) return;
    editor_.typeBoxSize(QSize(widthEdit_->text().toInt(), heightEdit_->text().toInt()));
    sync();
}

void TEditWordForm::pictureButtonClick() {
    if (editor_.form() == AreaEditor::kPictureForm) {
        const QString path = services_.files.openFile(this, QStringLiteral("打开图片"), QString(),
                                                      QStringLiteral("位图 (*.bmp)"));
        // An empty path means the dialog was cancelled, and the area stays as it is.
        if (path.isEmpty()) return;
        // Text changes made while the picture loads are not the user's typing.
        syncing_ = true;
        editor_.loadPicture(path);
        syncing_ = false;
        sync();
    } else if (editor_.form() == AreaEditor::kClockForm) {
        // The same call as choosing the clock type again in the type list, which a user whose list
        // already shows it may not think to do.
        editor_.changeType(AreaEditor::kClockForm, true);
        sync();
    }
}

void TEditWordForm::saveButtonClick() {
    // Success is not returned here; it comes through the saved handler set in the constructor.
    editor_.save();
    sync();
}

void TEditWordForm::lineSpacingButtonClick() {
    // The button's lower left corner in the dialog's coordinates, because the panel is a child of
    // the dialog and not of the toolbar.
    const QPoint at = lineSpacingButton_->mapTo(this, QPoint(0, lineSpacingButton_->height()));
    lineSpacingPanel_->move(at.x(), at.y() + 1);
    lineSpacingPanel_->setVisible(!lineSpacingPanel_->isVisible());
    lineSpacingPanel_->raise();
    // Opening the panel only shows the current spacing; without the flag it could set it anew.
    syncing_ = true;
    trackBar_->setValue(editor_.spacing());
    spacingEdit_->setValue(editor_.spacing());
    syncing_ = false;
}

void TEditWordForm::lineSpacingTrackBarChange(int value) {
    if (syncing_) return;
    // The number field follows under the flag, since its own handler would pass the value back to
    // the track bar.
    syncing_ = true;
    spacingEdit_->setValue(value);
    syncing_ = false;
    editor_.setSpacing(value);
    sync();
}

void TEditWordForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnParentWindow(this);
}

// ---------------------------------------------------------------- text box

void TEditWordForm::textBoxChanged() {
    // The flag is also held around textEdited(): if the editor corrects the text, the resulting
    // textChanged stops here instead of recursing.
    if (syncing_) return;
    syncing_ = true;
    editor_.textEdited(textBox_->textCursor().blockNumber());
    syncing_ = false;
    sync();
}

// True swallows the key, false lets the text edit handle it as usual.
bool TEditWordForm::boxKey(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Paste is asked for separately because a shortcut such as Shift+Insert carries no text of its
    // own.
    const bool types = enter || !key->text().isEmpty() || key->matches(QKeySequence::Paste);
    if (!types) return false;  // moving around and deleting are always fine
    // These two can carry a control character as text and so pass the test above, though they type
    // nothing.
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) return false;
    // Asked before the text changes, so a refused key leaves no trace in the document.
    if (!editor_.acceptsKey(enter, textBox_->textCursor().blockNumber())) return true;
    // For Shift+Enter Qt would put a line separator inside the same block. insertBlock() starts a
    // real block, which blockNumber() counts as a line; the box's own cursor moves along behind
    // it.
    if (enter && editor_.form() == AreaEditor::kFontForm) {
        // A line of its own, also for Shift+Enter.
        textBox_->textCursor().insertBlock();
        return true;
    }
    return false;
}

// Combines bits, so a corner gives both edges. In a box of 64 by 32, (62, 5) is the right edge,
// (30, 30) the bottom one and (62, 30) both.
int TEditWordForm::edgeAt(QPoint p) const {
    const QSize size = textBox_->size();
    int edges = kNoEdge;
    if (p.x() >= size.width() - kEdgeMargin && p.x() <= size.width()) edges |= kRightEdge;
    if (p.y() >= size.height() - kEdgeMargin && p.y() <= size.height()) edges |= kBottomEdge;
    return edges;
}

bool TEditWordForm::boxMouse(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Relative to the viewport, which fills the box because it has neither frame nor scroll bars,
    // so edgeAt() can compare it with the box's size.
    const QPoint p = mouse->position().toPoint();
    switch (event->type()) {
        case QEvent::MouseMove: {
            // During a drag the edges chosen at the press count, so the pointer may leave the
            // strip. Only the widget is resized; the editor hears of it at release. The lower
            // limit of 1 holds when the pointer passes the opposite edge.
            if (dragEdges_ != kNoEdge) {
                QSize size = textBox_->size();
                if (dragEdges_ & kRightEdge) size.setWidth(std::max(1, p.x()));
                if (dragEdges_ & kBottomEdge) size.setHeight(std::max(1, p.y()));
                textBox_->setFixedSize(size);
                return true;
            }
            // Without a drag the move is only used for the cursor shape and goes on to the text
            // edit, which needs it for selecting text.
            const int edges = editor_.dragAllowed() ? edgeAt(p) : kNoEdge;
            const Qt::CursorShape shape = edges == (kRightEdge | kBottomEdge) ? Qt::SizeFDiagCursor
                                          : edges == kRightEdge               ? Qt::SizeHorCursor
                                          : edges == kBottomEdge              ? Qt::SizeVerCursor
                                                                              : Qt::IBeamCursor;
            textBox_->viewport()->setCursor(shape);
            return false;
        }
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton && editor_.dragAllowed() &&
                edgeAt(p) != kNoEdge) {
                // The press is swallowed, so the text edit does not start a selection or move its
                // cursor.
                dragEdges_ = edgeAt(p);
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (dragEdges_ != kNoEdge && mouse->button() == Qt::LeftButton) {
                // The drag ends before the editor is told; sync() then gives the box the size the
                // editor settled on, which may differ from the one dragged.
                dragEdges_ = kNoEdge;
                editor_.finishDrag(textBox_->size());
                sync();
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Key presses are taken from the box and mouse events from its viewport; everything else goes on
// to the base class.
bool TEditWordForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textBox_ && event->type() == QEvent::KeyPress) return boxKey(event);
    if (watched == textBox_->viewport() &&
        (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonRelease))
        return boxMouse(event);
    return QDialog::eventFilter(watched, event);
}

}  // namespace glow
