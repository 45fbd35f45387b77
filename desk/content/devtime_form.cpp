/*
 * Turns the dialog's widgets into a ClockControls value and back, and stores the clock markup
 * composed from it in the area open in the editor. controls() and showControls() are the bridge to
 * the format logic: a handler reads the widgets, lets the logic change the value and shows it
 * again. The dialog keeps no area of its own; currentArea() looks it up from the editor's place
 * each time. loadArea() therefore has to run before apply() when the widgets should start from the
 * stored format, as showDialog() and loadAndApply() do.
 */
#include "desk/content/devtime_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/common/dialog_place.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "desk/content/edit_word_form.h"
#include "core/content/rich_document.h"
#include "core/programs/sign_table.h"

namespace glow {

namespace {

// The order of the items matters: ClockControls keeps each choice as its index in the list, not as
// text.
QComboBox* list(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setMinimumWidth(90);
    return box;
}

// Red is also the answer for an index outside the list, such as the -1 of a box with nothing
// chosen.
QRgb colourOf(int index) {
    switch (index) {
        case ClockControls::kGreenItem:
            return kTextGreen;
        case ClockControls::kYellowItem:
            return kTextYellow;
        default:
            return kTextRed;
    }
}

}  // namespace

TDevTimeForm::TDevTimeForm(DeskContext& context, const DeskServices& services,
                           TEditWordForm& editor, QWidget* parent)
    : QDialog(parent), context_(context), services_(services), editForm_(editor) {
    setObjectName("DevTimeForm");
    setWindowTitle(QStringLiteral("时间形式"));

    auto* grid = new QGridLayout;
    auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };

    calendar_ = list(this, "ComboBox1", clock_items::calendars());
    prefix_ = new QLineEdit(this);
    prefix_->setObjectName("Edit1");
    colour_ = list(this, "ComboBox2", clock_items::colours());
    grid->addWidget(label("类型"), 0, 0);
    grid->addWidget(calendar_, 0, 1, 1, 2);
    grid->addWidget(label("前缀"), 1, 0);
    grid->addWidget(prefix_, 1, 1, 1, 3);
    grid->addWidget(label("颜色"), 2, 0);
    grid->addWidget(colour_, 2, 1, 1, 2);

    static const char* const names[7] = {"年", "月", "日", "时", "分", "秒", "星期"};
    // The order of the names is the order of boxes_, which controls() and showControls() index by
    // number; moving one means changing all three.
    for (int i = 0; i < 7; ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(names[i]), this);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setProperty("tag", 10 + i);
        boxes_[i] = box;
    }
    boxes_[5]->hide();  // "秒" exists but is never shown

    dateSeparator_ = list(this, "ComboBox3", clock_items::dateSeparators());
    dateTransition_ = list(this, "ComboBox4", clock_items::transitions());
    timeSeparator_ = list(this, "ComboBox5", clock_items::timeSeparators());
    timeTransition_ = list(this, "ComboBox6", clock_items::transitions());
    weekdayWord_ = list(this, "ComboBox7", clock_items::weekdayWords());

    // Lays out one line of the grid: ticks in columns 0 and 1, the separator in 2 and 3, the
    // transition in 4 and 5. A null transition leaves the last two columns empty, as in the
    // weekday row.
    auto row = [&](int at, std::initializer_list<QCheckBox*> boxes, QComboBox* separator,
                   QComboBox* transition) {
        auto* ticks = new QHBoxLayout;
        for (QCheckBox* box : boxes) ticks->addWidget(box);
        ticks->addStretch(1);
        grid->addLayout(ticks, at, 0, 1, 2);
        grid->addWidget(label("分割符"), at, 2);
        grid->addWidget(separator, at, 3);
        if (transition) {
            grid->addWidget(label("过渡符"), at, 4);
            grid->addWidget(transition, at, 5);
        }
    };
    row(3, {boxes_[0], boxes_[1], boxes_[2]}, dateSeparator_, dateTransition_);
    row(4, {boxes_[3], boxes_[4], boxes_[5]}, timeSeparator_, timeTransition_);
    row(5, {boxes_[6]}, weekdayWord_, nullptr);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName("Button1");
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName("Button2");
    // Without this, Enter in the prefix field would press one of the buttons, since push buttons
    // in a dialog are auto-default.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* page = new QVBoxLayout(this);
    page->addLayout(grid);
    page->addLayout(buttons);
    // The size is taken only now, when both layouts are filled; the hidden seconds box takes no
    // room in it.
    setFixedSize(sizeHint());

    // activated comes only from the user's choice, not from setCurrentIndex(), so showControls()
    // can fill the lists without running these handlers again.
    connect(calendar_, &QComboBox::activated, this, &TDevTimeForm::ComboBox1Change);
    connect(colour_, &QComboBox::activated, this, &TDevTimeForm::ComboBox2Change);
    connect(ok, &QPushButton::clicked, this, &TDevTimeForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &TDevTimeForm::Button2Click);

    editForm_.setClockFormat(this);
    // The widgets start from the logic's own values for the Gregorian calendar, so controls()
    // gives a complete set even before an area is loaded.
    ClockControls initial;
    changeCalendar(initial, ClockControls::kGregorian);
    showControls(initial);
}

// Disabled and hidden boxes are read like the others, so under the lunar calendar the time and
// weekday values still reach the logic.
ClockControls TDevTimeForm::controls() const {
    ClockControls c;
    c.calendar = calendar_->currentIndex();
    c.prefix = prefix_->text();
    c.colour = colour_->currentIndex();
    c.year = boxes_[0]->isChecked();
    c.month = boxes_[1]->isChecked();
    c.day = boxes_[2]->isChecked();
    c.hour = boxes_[3]->isChecked();
    c.minute = boxes_[4]->isChecked();
    c.second = boxes_[5]->isChecked();
    c.weekday = boxes_[6]->isChecked();
    c.dateSeparator = dateSeparator_->currentIndex();
    c.dateTransition = dateTransition_->currentIndex();
    c.timeSeparator = timeSeparator_->currentIndex();
    c.timeTransition = timeTransition_->currentIndex();
    c.weekdayWord = weekdayWord_->currentIndex();
    return c;
}

// Enabling comes along with the values, so a caller never has to call enableByCalendar() itself.
void TDevTimeForm::showControls(const ClockControls& c) {
    calendar_->setCurrentIndex(c.calendar);
    prefix_->setText(c.prefix);
    colour_->setCurrentIndex(c.colour);
    const bool ticks[7] = {c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday};
    for (int i = 0; i < 7; ++i) boxes_[i]->setChecked(ticks[i]);
    dateSeparator_->setCurrentIndex(c.dateSeparator);
    dateTransition_->setCurrentIndex(c.dateTransition);
    timeSeparator_->setCurrentIndex(c.timeSeparator);
    timeTransition_->setCurrentIndex(c.timeTransition);
    weekdayWord_->setCurrentIndex(c.weekdayWord);
    enableByCalendar(c.calendar);
}

// The lunar calendar leaves only the prefix, the colour and the year, month and day ticks to
// choose. Indices 3 to 6 are hour, minute, second and weekday. The values of disabled controls
// stay as they are.
void TDevTimeForm::enableByCalendar(int calendar) {
    const bool enabled = calendar != ClockControls::kLunar;
    for (QComboBox* box :
         {dateSeparator_, dateTransition_, timeSeparator_, timeTransition_, weekdayWord_})
        box->setEnabled(enabled);
    for (int i = 3; i < 7; ++i) boxes_[i]->setEnabled(enabled);
}

void TDevTimeForm::ComboBox1Change(int index) {
    // The list already shows the new calendar here; changeCalendar() adjusts the other fields to
    // it before they are shown.
    ClockControls c = controls();
    changeCalendar(c, index);
    showControls(c);
}

// The colour reaches the editor at once, without waiting for the OK button; the area's markup
// changes only in apply().
void TDevTimeForm::ComboBox2Change(int index) {
    if (index < 0) return;
    editForm_.editor().setColour(colourOf(index));
    editForm_.refresh();
}

// Null when the editor's place names no sign, program or area in use. Each index is checked before
// it is used for the next level down, and against the used count, not the array's size.
const AreaRecord* TDevTimeForm::currentArea() const {
    const AreaPlace place = editForm_.editor().place();
    if (!SignTable::validSign(place.sign)) return nullptr;
    const SignRecord& record = context_.signs.record(place.sign);
    if (place.program < 0 || place.program >= usedPrograms(record)) return nullptr;
    const ProgramRecord& program = record.programs[place.program];
    if (place.area < 0 || place.area >= usedAreas(program)) return nullptr;
    return &program.areas[place.area];
}

void TDevTimeForm::loadArea() {
    const AreaRecord* area = currentArea();
    // Without an area the controls keep what they showed before.
    if (!area) return;
    showControls(loadClockFormat(area->contentType, clockMarkupOf(*area)).controls);
}

QDateTime TDevTimeForm::now() const {
    return QDateTime::fromSecsSinceEpoch(services_.clock.nowSeconds());
}

bool TDevTimeForm::apply() {
    const ClockControls c = controls();
    // A list without a choice reads as -1, which has no meaning for the format logic.
    if (c.calendar < 0 || c.colour < 0) return false;
    if (!currentArea()) return false;
    AreaEditor& editor = editForm_.editor();
    const ControllerFont font = editor.selectedControllerFont();
    const ClockMarkup markup = composeClockMarkup(c, ClockFont{font.name, font.size});
    if (!markup) {
        // loadAndApply() gets here with the dialog hidden, so the message then belongs to the
        // editor window. The cast gives both branches one type.
        services_.messages.inform(isVisible() ? static_cast<QWidget*>(this) : &editForm_,
                                  clockRefusalText(markup));
        return false;
    }
    const AreaPlace place = editor.place();
    // These indices were checked by currentArea() above. Nothing is written before the markup has
    // been accepted, so a refusal leaves the stored area as it was.
    AreaRecord& area = context_.signs.edit(place.sign).programs[place.program].areas[place.area];
    storeClockMarkup(area, place.area, c.calendar, markup.bytes);

    editor.showClockPreview(clockPreviewText(c, now()), colourOf(c.colour), fromGbk(markup.bytes));
    editForm_.refresh();
    return true;
}

void TDevTimeForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnParentWindow(this);
}

void TDevTimeForm::Button1Click() {
    // The dialog stays open whether or not the markup was stored, so the user can correct the
    // choice or try another.
    apply();
}

void TDevTimeForm::Button2Click() {
    reject();
}

// Modal, this returns only when the dialog is closed; otherwise it returns at once.
void TDevTimeForm::showDialog() {
    loadArea();
    if (showsModally_) {
        exec();
    } else {
        show();
    }
}

// Stores the area's format again without showing the dialog, for example to draw the preview with
// the current time.
void TDevTimeForm::loadAndApply() {
    loadArea();
    apply();
}

}  // namespace glow
