/*
 * Builds four sheets behind a hidden tab bar and switches between them by tree level, so a sheet's
 * index is its level. Records come in through the fill methods, which write them into the boxes
 * and lists; what the user changes goes out as signals, and nothing is stored here. Two guards
 * keep a fill from coming back as an edit: filling_ silences the lists, whose change signal also
 * fires when code sets them, and the typed flags make a finished box count only after typing.
 */
#include "desk/programs/parameter_pages.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QVBoxLayout>

#include "core/common/decimal.h"
#include "core/programs/tree_rules.h"

namespace glow {
namespace {

// addTab makes the sheet a child of the tab widget, so it is created without a parent. It gets the
// next free index, which is why the order of these calls matters to showLevel.
QWidget* addSheet(QTabWidget* pages, const char* name, const char* caption, int tag) {
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    sheet->setProperty("tag", tag);
    pages->addTab(sheet, QString::fromUtf8(caption));
    return sheet;
}

// Fills two neighbouring cells, the label in `column` and the box in the next one, so callers step
// the column by two.
QLineEdit* addEdit(QGridLayout* grid, int row, int column, const char* label, const char* name) {
    auto* caption = new QLabel(QString::fromUtf8(label));
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaximumWidth(80);
    caption->setBuddy(edit);
    grid->addWidget(caption, row, column, Qt::AlignRight);
    grid->addWidget(edit, row, column + 1);
    return edit;
}

QComboBox* addList(QGridLayout* grid, int row, int column, const char* label, const char* name,
                   const QStringList& items) {
    auto* caption = new QLabel(QString::fromUtf8(label));
    auto* list = new QComboBox;
    list->setObjectName(name);
    list->addItems(items);
    caption->setBuddy(list);
    grid->addWidget(caption, row, column, Qt::AlignRight);
    grid->addWidget(list, row, column + 1);
    return list;
}

template <size_t N>
QStringList texts(const char* const (&names)[N]) {
    QStringList list;
    for (const char* name : names) list << QString::fromUtf8(name);
    return list;
}

QStringList items(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) list << QString::fromUtf8(name);
    return list;
}

// Positions and sizes are whole pixels; five digits cover every screen.
QValidator* pixelValidator(QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), parent);
}

// The dwell byte: 0 to 255 half seconds; other numbers cannot be typed.
QValidator* dwellValidator(QObject* parent) {
    // One alternative per range of numbers: after "25" a 6 fits none of them and is refused, and
    // so is a second 0 after "0". The empty alternative lets the box be cleared for retyping; the
    // finish handler ignores an empty box.
    return new QRegularExpressionValidator(
        QRegularExpression("(|[0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])"), parent);
}

}  // namespace

ParameterPages::ParameterPages(QWidget* parent) : QTabWidget(parent) {
    setObjectName("PageControl1");
    tabBar()->hide();

    // The four sheets must be added in level order, zone, sign, program, area, because showLevel
    // uses the level as the tab index.
    addSheet(this, "TabSheet4", "", 10);

    QWidget* signPage = addSheet(this, "TabSheet1", "大屏参数", 11);
    auto* signColumn = new QVBoxLayout(signPage);
    memo_ = new QPlainTextEdit;
    memo_->setObjectName("Memo1");
    memo_->setReadOnly(true);
    signColumn->addWidget(memo_);

    QWidget* programPage = addSheet(this, "TabSheet2", "节目参数", 12);
    auto* programGrid = new QGridLayout(programPage);
    screenWidth_ = addEdit(programGrid, 0, 0, "屏宽", "Edit1");
    screenHeight_ = addEdit(programGrid, 0, 2, "屏高", "Edit2");
    screenWidth_->setReadOnly(true);
    screenHeight_->setReadOnly(true);
    // In these three lists item 0 means a cleared flag and item 1 a set one. This list is worded
    // the opposite way to its flag, so "否" is the one that sets kNotStored.
    stored_ = addList(programGrid, 1, 0, "是否存储", "ComboBox1", items({"是", "否"}));
    displayMode_ = addList(programGrid, 1, 2, "显示方式", "ComboBox2", items({"顺序", "立即"}));
    playMode_ = addList(programGrid, 1, 4, "播放模式", "ComboBox6", items({"非按键", "按键"}));
    // Column 6 and row 2 hold nothing; they take the spare space and keep the fields packed at the
    // top left.
    programGrid->setColumnStretch(6, 1);
    programGrid->setRowStretch(2, 1);

    QWidget* areaPage = addSheet(this, "TabSheet3", "区域参数", 13);
    auto* areaGrid = new QGridLayout(areaPage);
    x_ = addEdit(areaGrid, 0, 0, "区域X坐标", "Edit3");
    y_ = addEdit(areaGrid, 0, 2, "区域Y坐标", "Edit4");
    w_ = addEdit(areaGrid, 0, 4, "区域宽", "Edit5");
    h_ = addEdit(areaGrid, 0, 6, "区域高", "Edit6");
    effect_ = addList(areaGrid, 1, 0, "显示效果", "ComboBox3", texts(kEffectNames));
    speed_ = addList(areaGrid, 1, 2, "显示速度", "ComboBox4", texts(kSpeedNames));
    dwell_ = addEdit(areaGrid, 1, 4, "停留时间(0.5S)", "Edit7");
    runMode_ = addList(areaGrid, 1, 6, "运行模式", "ComboBox5", texts(kRunModeNames));
    areaGrid->setColumnStretch(8, 1);
    areaGrid->setRowStretch(2, 1);

    for (QLineEdit* edit : {x_, y_, w_, h_}) {
        edit->setValidator(pixelValidator(edit));
        // Only typing acts (textEdited), never the pages' own filling; and
        // only once the edit is finished.
        connect(edit, &QLineEdit::textEdited, this, [this] { geometryTyped_ = true; });
        connect(edit, &QLineEdit::editingFinished, this, [this] { geometryFinished(); });
    }
    dwell_->setValidator(dwellValidator(dwell_));
    // "12" on the way to "120" is no dwell of its own: stored when finished.
    connect(dwell_, &QLineEdit::textEdited, this, [this] { dwellTyped_ = true; });
    connect(dwell_, &QLineEdit::editingFinished, this, [this] {
        if (!dwellTyped_ || dwell_->text().isEmpty()) return;
        // Cleared before the signal goes out, so a second editingFinished for the same edit, even
        // one raised while a slot runs, sends nothing.
        dwellTyped_ = false;
        if (auto value = parseDecimal(dwell_->text())) Q_EMIT dwellEdited(*value);
    });
    // Connected only after the items are in: adding the first item moves the index from -1 to 0,
    // which would otherwise report a change during construction.
    for (QComboBox* list : {effect_, speed_, runMode_})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { effectsPicked(); });
    for (QComboBox* list : {stored_, displayMode_, playMode_})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { flagsPicked(); });
    showLevel(-1);
}

void ParameterPages::showLevel(int level) {
    setCurrentIndex(level >= kLevelSign && level <= kLevelArea ? level : kLevelZone);
}

void ParameterPages::fillSign(ScreenSize screen, uint8_t onlineState) {
    const QString size = QStringLiteral("屏宽:%1\n屏高:%2").arg(screen.width).arg(screen.height);
    // Both sides must be nonzero: 64 x 0 counts as unknown just as 0 x 0 does.
    const bool known = screen.width != 0 && screen.height != 0;
    if (onlineState == 1 || onlineState == 2)
        memo_->setPlainText(known ? size : tree_text::screenSizeUnknown());
    else
        memo_->setPlainText(tree_text::offline() + QLatin1Char('\n') +
                            (known ? size : tree_text::screenSizeUnknown()));
}

void ParameterPages::fillProgram(ScreenSize screen, const ProgramRecord& program) {
    // setCurrentIndex emits currentIndexChanged for code as well as for the user; while this is
    // set, flagsPicked and effectsPicked return at once.
    filling_ = true;
    const bool known = screen.width != 0 && screen.height != 0;
    screenWidth_->setText(known ? QString::number(screen.width) : tree_text::unknownSide());
    screenHeight_->setText(known ? QString::number(screen.height) : tree_text::unknownSide());
    screenWidth_->setToolTip(known ? QString() : tree_text::screenSizeUnknown());
    screenHeight_->setToolTip(known ? QString() : tree_text::screenSizeUnknown());
    stored_->setCurrentIndex(program.flags & ProgramRecord::kNotStored ? 1 : 0);
    displayMode_->setCurrentIndex(program.flags & ProgramRecord::kImmediate ? 1 : 0);
    playMode_->setCurrentIndex(program.flags & ProgramRecord::kKeyTriggered ? 1 : 0);
    filling_ = false;
}

// Drops any typing not yet finished: the boxes are overwritten and the typed flags cleared, so the
// old text cannot be reported against the newly shown area.
void ParameterPages::fillArea(const AreaRecord& area) {
    filling_ = true;
    geometryTyped_ = false;
    dwellTyped_ = false;
    // Keeps the low 16 bits and reads them as signed, so 65535 shows as -1.
    x_->setText(QString::number(int16_t(uint16_t(area.x))));
    y_->setText(QString::number(int16_t(uint16_t(area.y))));
    w_->setText(QString::number(int16_t(uint16_t(area.width))));
    h_->setText(QString::number(int16_t(uint16_t(area.height))));
    // A value outside a list (a damaged or foreign record) selects nothing.
    effect_->setCurrentIndex(area.effect >= 1 && area.effect <= kEffectCount ? area.effect - 1
                                                                             : -1);
    speed_->setCurrentIndex(area.speed >= 1 && area.speed <= kSpeedCount ? area.speed - 1 : -1);
    // Run mode is stored from 0 and is the index itself, while effect and speed are stored from 1:
    // effect 3 selects index 2, and effect 0 selects nothing.
    runMode_->setCurrentIndex(area.runMode <= kRunDeleteOnTimeout ? area.runMode : -1);
    dwell_->setText(QString::number(area.dwell));
    filling_ = false;
}

void ParameterPages::geometryFinished() {
    // Leaving a box that was not typed into (or a second notice of the same
    // edit) acts on nothing.
    if (!geometryTyped_) return;
    // Cleared before the checks, so an edit that ends with an empty box is dropped, and more
    // typing is needed before anything is reported.
    geometryTyped_ = false;
    int values[4];
    const QLineEdit* edits[] = {x_, y_, w_, h_};
    for (int i = 0; i < 4; ++i) {
        if (edits[i]->text().isEmpty()) return;
        auto value = parseDecimal(edits[i]->text());
        if (!value) return;
        values[i] = *value;
    }
    Q_EMIT geometryEdited(QRect(values[0], values[1], values[2], values[3]));
}

void ParameterPages::effectsPicked() {
    // One fill changes up to three lists; without this check each change would report a mix of new
    // and old choices.
    if (filling_) return;
    // Until every list has a choice there is nothing whole to store.
    if (effect_->currentIndex() < 0 || speed_->currentIndex() < 0 || runMode_->currentIndex() < 0)
        return;
    // Undoes the shift made in fillArea: index 2 goes out as effect 3, while the run mode goes out
    // as its index.
    Q_EMIT effectsChanged(effect_->currentIndex() + 1, speed_->currentIndex() + 1,
                          runMode_->currentIndex());
}

void ParameterPages::flagsPicked() {
    if (filling_) return;
    Q_EMIT programFlagsChanged(stored_->currentIndex() > 0, displayMode_->currentIndex() > 0,
                               playMode_->currentIndex() > 0);
}

}  // namespace glow
