// "时间形式" inside the area editor, by object names, against glowsim's font
// list: switching the type opens it, 确定 stores the clock markup and puts
// the preview into the editor, 取消 changes nothing, an existing clock area
// is reloaded and applied without the dialog, limits are refused, and the
// store's preview rebuild draws clock areas.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include "core/content/clock_preview.h"
#include "desk/content/devtime_form.h"
#include "desk/content/preview_form.h"
#include "core/content/rich_document.h"
#include "content_site.h"

namespace glow {
namespace {

using testing::ContentSite;

// Source texts are UTF-8. This one gives the form the widgets show, and g() below gives the GBK
// bytes that clock markup and font names are stored in.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QByteArray g(const char* utf8) {
    return toGbk(u(utf8));
}

// The PC's clock stopped at Tuesday 2026-12-15 09:05 local time.
class FixedClock : public Clock {
public:
    // Built from a local date and time, so the clock shows 09:05 in whatever time zone the test
    // runs, and repeated calls agree.
    int64_t nowSeconds() const override {
        return QDateTime(QDate(2026, 12, 15), QTime(9, 5)).toSecsSinceEpoch();
    }
};

// Adds the clock dialog to the editor's site and stops time for both the dialog and the store's
// previews, so that exact texts and pictures can be expected. control(), pick(), tick() and
// press() act on the clock dialog, while the inherited find(), choose() and click() act on the
// editor.
class ClockDialog : public ContentSite {
protected:
    void SetUp() override {
        ContentSite::SetUp();
        // The controller gets its fonts before the clock dialog is made. The second entry is the
        // size 24 that the reload test depends on.
        direct->setFonts({sim::FontEntry::make(g("宋体").toStdString(), 2, 16),
                          sim::FontEntry::make(g("宋体").toStdString(), 2, 24)});
        dialog = std::make_unique<TDevTimeForm>(*context, clockServices, *form);
        dialog->setShowsModally(false);
        // The store was given this renderer in the base SetUp; here it also learns to draw clock
        // areas, at the fixed time.
        previews.setClockRenderer(clockPreviewRenderer(fixedClock));
    }
    void TearDown() override {
        // The dialog was made with a reference to the editor form, which the base TearDown
        // destroys, so it has to go first.
        dialog.reset();
        ContentSite::TearDown();
    }

    template <typename W>
    W* control(const char* name) {
        W* w = dialog->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void pick(const char* list, int index) {
        auto* box = control<QComboBox>(list);
        // As with the editor's lists, setting the index does not emit activated(), so the user's
        // choice is completed by hand.
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
    void tick(const char* name, bool on) { control<QCheckBox>(name)->setChecked(on); }
    void press(const char* name) { control<QPushButton>(name)->click(); }
    QByteArray markupOfArea() { return clockMarkupOf(area()); }
    // Counts pixels that are not black; the mask drops the alpha byte, which would otherwise make
    // an opaque black pixel count.
    int lit(const QImage& picture) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += (picture.pixel(x, y) & 0xFFFFFF) != 0;
        return n;
    }
    // A new area, the editor open on it and switched to "时间形式".
    void openClock() {
        // Choosing the type is what brings the dialog up. The assertion ends just this helper, so
        // a test carries on even when the dialog did not open.
        newArea(kDirectSign, 128, 32);
        open();
        chooseText("typeList", u("时间形式"));
        ASSERT_TRUE(dialog->isVisible());
    }

    FixedClock fixedClock;
    DeskServices clockServices{messages, link, fixedClock, files};
    std::unique_ptr<TDevTimeForm> dialog;
};

TEST_F(ClockDialog, ControlsTheirItemsAndTags) {
    EXPECT_EQ(dialog->windowTitle(), u("时间形式"));
    // The positions matter as well as the texts, since the other tests pick by index: 2 in
    // ComboBox3 is "-", and 1 in ComboBox4 is a space.
    const std::pair<const char*, QStringList> lists[] = {
        {"ComboBox1", {u("公历时间"), u("农历时间")}},
        {"ComboBox2", {u("红"), u("绿"), u("黄")}},
        {"ComboBox3", {"", u("年月日"), "-", "/"}},
        {"ComboBox4", {"", u("空格"), u("换行"), "/", "-"}},
        {"ComboBox5", {"", u("时分"), ":", "/"}},
        {"ComboBox6", {"", u("空格"), u("换行"), "/", "-"}},
        {"ComboBox7", {u("星期"), u("周")}},
    };
    for (const auto& [name, items] : lists) {
        QStringList shown;
        auto* box = control<QComboBox>(name);
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        EXPECT_EQ(shown, items) << name;
    }
    const char* texts[] = {"年", "月", "日", "时", "分", "秒", "星期"};
    // Box i + 1 carries tag 10 + i, so the tags run from 10 to 16. Index 5 is CheckBox6, the one
    // box that must be hidden; isVisibleTo() answers this although the dialog itself has not been
    // shown.
    for (int i = 0; i < 7; ++i) {
        auto* box = control<QCheckBox>(QStringLiteral("CheckBox%1").arg(i + 1).toUtf8());
        EXPECT_EQ(box->text(), u(texts[i]));
        EXPECT_EQ(box->property("tag").toInt(), 10 + i);
        EXPECT_EQ(box->isVisibleTo(dialog.get()), i != 5) << "秒 exists, hidden";
    }
    EXPECT_EQ(control<QPushButton>("Button1")->text(), u("确定"));
    EXPECT_EQ(control<QPushButton>("Button2")->text(), u("取消"));
    EXPECT_NE(control<QLineEdit>("Edit1"), nullptr);
}

TEST_F(ClockDialog, SwitchingToClockOpensTheDialogAndTheCalendarSwitchFollows) {
    openClock();
    // A new area loads as Gregorian with time and weekday ticked.
    EXPECT_EQ(control<QComboBox>("ComboBox1")->currentIndex(), 0);
    EXPECT_TRUE(control<QCheckBox>("CheckBox4")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("CheckBox7")->isChecked());
    EXPECT_EQ(control<QComboBox>("ComboBox7")->currentText(), u("星期"));

    // Ticked before the switch to show that the lunar calendar clears and disables the time and
    // weekday boxes but leaves the date boxes alone.
    tick("CheckBox1", true);
    pick("ComboBox1", 1);  // 农历时间
    EXPECT_EQ(control<QComboBox>("ComboBox3")->currentText(), u("年月日"));
    // An index of -1 means that nothing is selected, not that the first entry is.
    EXPECT_EQ(control<QComboBox>("ComboBox7")->currentIndex(), -1);
    for (const char* name : {"CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"}) {
        EXPECT_FALSE(control<QCheckBox>(name)->isChecked()) << name;
        EXPECT_FALSE(control<QCheckBox>(name)->isEnabled()) << name;
    }
    for (const char* name : {"ComboBox3", "ComboBox4", "ComboBox5", "ComboBox6", "ComboBox7"})
        EXPECT_FALSE(control<QComboBox>(name)->isEnabled()) << name;
    EXPECT_TRUE(control<QCheckBox>("CheckBox1")->isChecked()) << "date boxes keep their state";

    // Going back to Gregorian ticks the time again, enables the weekday and returns the date
    // separator to its empty first entry, so the choice forced by the lunar calendar does not
    // linger.
    pick("ComboBox1", 0);
    EXPECT_TRUE(control<QCheckBox>("CheckBox4")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("CheckBox7")->isEnabled());
    EXPECT_EQ(control<QComboBox>("ComboBox3")->currentIndex(), 0);

    // While the dialog is up the type list changes nothing.
    chooseText("typeList", u("字库形式"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ClockDialog, ConfirmStoresTheMarkupAndShowsTheLunarPreview) {
    openClock();
    pick("ComboBox1", 1);
    // Two Chinese characters take two bytes each in GBK, so this prefix appears in the markup as
    // \Z004: the number counts bytes, not characters.
    control<QLineEdit>("Edit1")->setText(u("农历"));
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) tick(name, true);
    press("Button1");

    EXPECT_TRUE(dialog->isVisible()) << "确定 leaves the dialog open";
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    const QByteArray markup = g("\\F宋体\\S16\\C1\\Z004农历\\DY年\\DL月\\DD日");
    EXPECT_EQ(markupOfArea(), markup);
    // A lunar clock is stored as type 5, a Gregorian one as type 4 in the next test.
    EXPECT_EQ(area().contentType, 5);
    EXPECT_EQ(area().number, 1);
    EXPECT_EQ(area().contentLength, markup.size());
    // The colour list counts from 0 and the stored mode from 1: red is 0 and gives 1, and the same
    // number stands after \C in the markup.
    EXPECT_EQ(area().colourMode, 1);
    EXPECT_EQ(status(1), fromGbk(markup));
    // The box shows the markup worked out for the fixed date, while the status line above shows
    // the markup itself.
    EXPECT_EQ(box()->toPlainText(), u("农历丙午年冬月初七"));
    EXPECT_GT(lit(preview()), 100);

    // The editor's save writes it to set.dat as the clock dialog stored it.
    click("saveButton");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    const QByteArray onDisk = areaOnDisk();
    // Within the area's bytes, the content type is found at offset 3 and the markup starts at
    // offset 29.
    EXPECT_EQ(uint8_t(onDisk[3]), 5);
    EXPECT_EQ(onDisk.mid(29, markup.size()), markup);
}

TEST_F(ClockDialog, GregorianExampleAndColours) {
    openClock();
    control<QLineEdit>("Edit1")->setText(u("时间"));
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) tick(name, true);
    // The separators chosen here end up between the fields: "-" after year and month, \DG with a
    // space between date and time, and ":" between hour and minute. The list between time and
    // weekday is not touched, so \DW follows \DM directly.
    pick("ComboBox3", 2);      // -
    pick("ComboBox4", 1);      // 空格
    pick("ComboBox5", 2);      // :
    tick("CheckBox6", false);  // the hidden 秒, as an older markup leaves it
    pick("ComboBox2", 2);      // 黄
    press("Button1");
    EXPECT_EQ(markupOfArea(), g("\\F宋体\\S16\\C3\\Z004时间\\DY-\\DL-\\DD\\DG \\DH:\\DM\\DW星期"));
    EXPECT_EQ(area().contentType, 4);
    EXPECT_EQ(area().colourMode, 3);
    EXPECT_EQ(box()->toPlainText(), u("时间2026-12-15 09:05星期二"));
    // Reads the first run of text in the first paragraph, to see that the colour reached the
    // characters and not just the area record.
    EXPECT_EQ(textColour(box()->document()->begin().begin().fragment().charFormat()), kTextYellow);

    // The dialog stayed open after the first confirmation, so a second one stores over it: index 1
    // gives colour mode 2.
    pick("ComboBox2", 1);  // 绿
    press("Button1");
    EXPECT_EQ(area().colourMode, 2);
}

TEST_F(ClockDialog, ColourChoiceColoursTheEditorsSelection) {
    openClock();
    press("Button1");  // some text in the box
    selectAll();
    // The dialog is not confirmed after this choice; the colour reaches the selected text at once.
    pick("ComboBox2", 1);
    EXPECT_EQ(textColour(box()->textCursor().charFormat()), kTextGreen);
}

TEST_F(ClockDialog, CancelChangesNothing) {
    openClock();
    // Confirmed once first, so there is stored markup for the cancelled changes to be compared
    // with.
    press("Button1");
    const QByteArray before = markupOfArea();
    tick("CheckBox1", true);
    pick("ComboBox3", 3);
    press("Button2");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(markupOfArea(), before);
}

TEST_F(ClockDialog, ExistingClockAreaIsReloadedAndAppliedWithoutTheDialog) {
    newArea(kDirectSign, 128, 32);
    // The prefix "ab" is two ASCII bytes, hence \Z002. A line break, \DGn, stands between day and
    // hour, and nothing stands between minute and weekday; that difference shows in the result
    // below.
    const QByteArray markup =
        g("\\F宋体\\S24\\C2\\Z002ab\\DY年\\DL月\\DD日\\DGn\\DH时\\DM分\\DW周");
    storeClockMarkup(signs.edit(kDirectSign).programs[0].areas[0], 0, 0, markup);
    signs.edit(kDirectSign).programs[0].areas[0].layout = 0x05;  // centre, middle
    open();

    // The controls are filled from the markup although the dialog stays hidden: \S24 gives the
    // size 24*24, \C2 gives green, and the missing seconds code leaves CheckBox6 unticked.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(find<QComboBox>("typeList")->currentText(), u("时间形式"));
    EXPECT_EQ(find<QComboBox>("sizeList")->currentText(), "24*24");
    EXPECT_EQ(control<QComboBox>("ComboBox2")->currentText(), u("绿"));
    EXPECT_EQ(control<QLineEdit>("Edit1")->text(), "ab");
    EXPECT_EQ(control<QComboBox>("ComboBox3")->currentText(), u("年月日"));
    EXPECT_EQ(control<QComboBox>("ComboBox4")->currentText(), u("换行"));
    // This is the transition the stored markup did not have; it takes the line break found between
    // date and time.
    EXPECT_EQ(control<QComboBox>("ComboBox6")->currentText(), u("换行"));
    EXPECT_EQ(control<QComboBox>("ComboBox7")->currentText(), u("周"));
    EXPECT_FALSE(control<QCheckBox>("CheckBox6")->isChecked());
    // Applied again: both transitions read as the first one found, so the
    // time row gets its own new line too.
    EXPECT_EQ(markupOfArea(),
              g("\\F宋体\\S24\\C2\\Z002ab\\DY年\\DL月\\DD日\\DGn\\DH时\\DM分\\DGn\\DW周"));
    EXPECT_EQ(box()->toPlainText(), u("ab2026年12月15日\n09时05分\n周二"));
    EXPECT_GT(lit(preview()), 100);
}

TEST_F(ClockDialog, TooLongPrefixesAreRefusedWithTheLimit) {
    openClock();
    press("Button1");
    // The markup of an accepted confirmation. Each of the three refusals below must leave it
    // exactly as it is.
    const QByteArray before = markupOfArea();
    pick("ComboBox1", 1);
    control<QLineEdit>("Edit1")->setText(QString(12, QChar(u'农')));  // 24 bytes
    press("Button1");
    EXPECT_TRUE(messages.last().contains("29")) << messages.last().toStdString();
    EXPECT_EQ(markupOfArea(), before);

    // Back to Gregorian, where the limit named is 1023 bytes; 1100 ASCII characters are 1100 bytes
    // and exceed it.
    pick("ComboBox1", 0);
    control<QLineEdit>("Edit1")->setText(QString(1100, QChar('x')));
    press("Button1");
    EXPECT_TRUE(messages.last().contains("1023")) << messages.last().toStdString();
    EXPECT_EQ(markupOfArea(), before);

    // No colour: nothing happens, no message.
    messages.clear();
    // The overlong prefix is removed so that the length check cannot be what stops this
    // confirmation.
    control<QLineEdit>("Edit1")->clear();
    // Set without activated(), as no user could pick an empty entry. The confirmation then has no
    // colour to store.
    control<QComboBox>("ComboBox2")->setCurrentIndex(-1);
    press("Button1");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(markupOfArea(), before);
}

TEST_F(ClockDialog, PreviewRebuildDrawsClockAreas) {
    newArea(kDirectSign, 128, 32);
    // A reference into the sign table, so the markup stored through it is what the store draws
    // when it rebuilds the preview. Neither the editor nor the clock dialog is opened here.
    AreaRecord& target = signs.edit(kDirectSign).programs[0].areas[0];
    storeClockMarkup(target, 0, 1, g("\\F宋体\\S16\\C3\\Z000\\DY年\\DL月\\DD日"));
    ASSERT_TRUE(store->rebuildPreview(kDirectSign, 0, 0));
    const QImage shape(store->shapePath(kDirectSign, 0, 0));
    // The picture has the size of the area, which covers the whole 128 x 32 screen.
    ASSERT_EQ(shape.size(), QSize(128, 32));
    EXPECT_GT(lit(shape), 100);
    EXPECT_EQ(shape.pixel(shape.width() / 2, 0) & 0xFFFFFF, 0u) << "black around the text";
    // The same picture as the clock renderer draws for that moment.
    EXPECT_EQ(shape.convertToFormat(QImage::Format_RGB32),
              renderClockArea(target, QDateTime::fromSecsSinceEpoch(fixedClock.nowSeconds())));
}

// Pictures of both dialogs and an exported GIF, for a person to look at.
TEST_F(ClockDialog, ScreenshotsForReview) {
    // Skipped unless the variable is set, since it writes pictures under /tmp and checks little by
    // itself.
    if (qEnvironmentVariableIsEmpty("GLOW_SCREENSHOTS")) GTEST_SKIP() << "set GLOW_SCREENSHOTS=1";
    signs.setScreenSize(kDirectSign, {192, 64});
    ASSERT_TRUE(store->addProgram(kDirectSign));
    for (int a = 0; a < 3; ++a) ASSERT_TRUE(store->addArea(kDirectSign, 0));
    state.device = kDirectSign;
    state.program = 0;
    SignRecord& sign = signs.edit(kDirectSign);
    // The three rectangles tile the 192 x 64 screen without overlap: one strip across the top and
    // two halves of 96 below it.
    const QRect rects[3] = {{0, 0, 192, 32}, {0, 32, 96, 32}, {96, 32, 96, 32}};
    const int effects[3] = {1, 2, 10};
    for (int a = 0; a < 3; ++a) {
        AreaRecord& area = sign.programs[0].areas[a];
        area.x = uint16_t(rects[a].x());
        area.y = uint16_t(rects[a].y());
        // The content size is set along with the area's size, so that both describe the same
        // rectangle.
        area.width = area.contentWidth = uint16_t(rects[a].width());
        area.height = area.contentHeight = uint16_t(rects[a].height());
        area.effect = uint8_t(effects[a]);
        area.speed = 3;
        area.dwell = 2;
    }
    // Area 0: a lunar clock made in the dialog.
    state.area = 0;
    open();
    chooseText("typeList", u("时间形式"));
    pick("ComboBox1", 1);
    control<QLineEdit>("Edit1")->setText(u("农历"));
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) tick(name, true);
    pick("ComboBox2", 2);
    press("Button1");
    form->grab().save("/tmp/clock_editor.png");
    dialog->grab().save("/tmp/clock_dialog.png");
    // Saves area 0 through the editor. The clock dialog is still open after its confirmation, so
    // both windows are hidden by hand afterwards.
    click("saveButton");
    dialog->hide();
    form->hide();
    // Areas 1 and 2: Gregorian clocks, one green moving in, one red blinking.
    storeClockMarkup(sign.programs[0].areas[1], 1, 0, g("\\F宋体\\S16\\C2\\Z000\\DH:\\DM"));
    storeClockMarkup(sign.programs[0].areas[2], 2, 0, g("\\F宋体\\S16\\C1\\Z000\\DW星期"));
    // Areas 1 and 2 got their markup directly, without the editor, so their preview pictures have
    // to be drawn before the preview dialog and the export use them.
    ASSERT_TRUE(store->rebuildPreviews(kDirectSign));

    TPreViewForm preview(*context, clockServices);
    preview.show();
    preview.findChild<QAbstractButton*>("SpeedButton1")->click();
    // Fires Timer0 to Timer2 by name 40 times each instead of waiting for real time to pass, which
    // moves the animation on before the picture is taken.
    for (int i = 0; i < 40; ++i)
        for (int v = 0; v < 3; ++v)
            QMetaObject::invokeMethod(preview.findChild<QTimer*>(QStringLiteral("Timer%1").arg(v)),
                                      "timeout");
    preview.grab().save("/tmp/clock_preview_dialog.png");
    ExportResult gif = exportPreviewGif(previewInput(sign, *store, kDirectSign, 0), 6000,
                                        "/tmp/clock_preview.gif");
    EXPECT_TRUE(gif.ok) << gif.error.toStdString();
}

}  // namespace
}  // namespace glow
