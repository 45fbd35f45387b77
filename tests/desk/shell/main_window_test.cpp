// The finished main window on a started glowdesk, offscreen: the program
// tree, its selection, the sign view with its area frames, the parameter
// pages, the toolbar and the area strip, found by their object names and
// checked in the set.dat files they leave.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "core/common/gbk.h"
#include "desk/content/preview_form.h"
#include "core/device/link.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "desk/programs/parameter_pages.h"
#include "desk/programs/sign_canvas.h"
#include "core/programs/tree_rules.h"
#include "qt_main.h"
#include "screenshots.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"

// Starts a whole glowdesk on a temporary folder and drives its main window with clicks, keys,
// drags and menu picks. A test calls prepare() first, which writes set.dat through a store of its
// own, and then start(), which loads the records and builds the tree from them. The selected node
// decides which page, buttons and frames the next step acts on. Results are read from the widgets,
// from the records in memory and from the bytes of set.dat, because a drag reaches just the first
// two until the sign is next written.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
// Prints position and size, so QRect(8, 4, 40, 16) appears in a failure as (8,4 40x16).
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}

namespace glow {
namespace {

using testing::FileDialogScript;
using testing::MessageRecorder;

// Offsets of set.dat, from the file's layout table.
constexpr size_t kProgramsStart = 95;
// A program is 5 bytes of its own followed by five areas: 5 + 5 * 8221 = 41110.
constexpr size_t kProgramSize = 41110;
constexpr size_t kAreaSize = 8221;
// Area 0 of program 1 starts at 95 + 41110 + 5 = 41210. Within an area the tests read X at +4, Y
// at +6, width at +8, height at +10, run mode at +17, effect at +22, speed at +24 and dwell at
// +25.
constexpr size_t areaOffset(int p, int a) {
    return kProgramsStart + size_t(p) * kProgramSize + 5 + size_t(a) * kAreaSize;
}

// Buttons whose state follows the selected tree level. SpeedButton30 is left out because the
// selection test expects it enabled at each level it visits.
const char* const kTreeButtons[] = {
    "SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton7",  "SpeedButton21",
    "SpeedButton22", "SpeedButton23", "SpeedButton24", "SpeedButton25", "SpeedButton26",
    "SpeedButton27", "SpeedButton29", "SpeedButton5",  "SpeedButton6",  "SpeedButton4",
    "SpeedButton3",  "SpeedButton9",  "SpeedButton10", "SpeedButton11", "SpeedButton12",
    "SpeedButton1",  "SpeedButton2"};

// A site with one zone and two signs, 甲 as index 0 and 乙 as index 1. Each test has its own folder
// and its own application object, so files, selection and undo steps do not carry over.
class MainWindow : public ::testing::Test {
protected:
    // Both files must be in the folder before start() reads it. The two signs name the same zone
    // number, which is why the tree has a single top node.
    void SetUp() override {
        testing::ensureApplication();
        write("area.ini", "[区域0]\r\n区域号=1\r\n区域名=东区\r\n");
        write("dev.ini",
              "[设备0]\r\n名称=甲\r\n区域号=1\r\n路口号=1\r\n"
              "[设备1]\r\n名称=乙\r\n区域号=1\r\n路口号=2\r\n");
    }
    // The texts are UTF-8 in this source and are converted to GBK on the way to the disk.
    void write(const char* name, const char* utf8) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(QString::fromUtf8(utf8)));
    }

    // set.dat of a sign, written before start-up: one program per entry,
    // each with areas at these rectangles.
    void prepare(int sign, ScreenSize screen, const std::vector<std::vector<QRect>>& programs) {
        // A separate table and store write the file, so the application under test gets this
        // content from set.dat alone and starts without an undo step for it.
        SignTable signs;
        MessageRecorder quiet;
        BitPlanePreviewRenderer renderer;
        CPro store(signs, dir.path(), renderer);
        signs.setScreenSize(sign, screen);
        // An empty outer list gives no program, while {{}} gives one program without areas.
        for (size_t p = 0; p < programs.size(); ++p) {
            ASSERT_TRUE(store.addProgram(sign));
            signs.edit(sign).programs[p].number = uint8_t(10 + p);
            for (size_t a = 0; a < programs[p].size(); ++a) {
                ASSERT_TRUE(store.addArea(sign, int(p)));
                const QRect& r = programs[p][a];
                // The rectangle is set after addArea() has written its preview, so that picture
                // keeps the size of the whole screen even where the area is smaller.
                AreaRecord& area = signs.edit(sign).programs[p].areas[a];
                area.x = uint16_t(r.x());
                area.y = uint16_t(r.y());
                area.width = uint16_t(r.width());
                area.height = uint16_t(r.height());
            }
        }
        ASSERT_TRUE(store.writeSetDat(sign));
    }

    // Start-up without the online pollers, so the online states stay ours.
    void start() {
        // The order matters: the tree is built from the loaded records, and mouse and focus steps
        // need an exposed window.
        ASSERT_TRUE(app.start(dir.path()));
        form().show();
        form().loadSignRecords();
        form().buildTree();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }

    TMainForm& form() { return app.mainForm(); }
    QTreeWidget* tree() { return form().tree(); }
    QTreeWidgetItem* signNode(int d) { return form().deviceNode(d); }
    // Selects by code, without a mouse. The assertion returns from this helper alone, so the test
    // itself continues after a missing node.
    void select(QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        tree()->setCurrentItem(node);
    }
    QToolButton* button(const char* name) { return form().toolButton(name); }
    template <typename T>
    T* control(const char* name) {
        // Searches the parameter pages alone, so a toolbar button of the same name is not found.
        // EXPECT is used since ASSERT cannot stand in a function that returns a value; a missing
        // control gives null.
        T* found = form().pages()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString currentPage() { return form().pages()->currentWidget()->objectName(); }
    const SignRecord& record(int d) { return app.context().signs.record(d); }
    // Reads the record in memory, whereas fileRect() reads the disk. After a drag the two differ
    // until the next write.
    QRect storedRect(int d, int p, int a) { return areaRect(record(d).programs[p].areas[a]); }
    // A missing file and an empty one both give an empty array, which the tests use to see that a
    // sign has nothing stored.
    QByteArray setDat(int d) {
        QFile file(dir.filePath(QStringLiteral("Program/%1/set.dat").arg(d)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Joins two bytes, low byte first: 0x40, 0x01 gives 320. The casts keep bytes above 127 from
    // turning negative. The file must reach at least to at + 1.
    int fileWord(int d, size_t at) {
        const QByteArray bytes = setDat(d);
        return uint8_t(bytes.at(qsizetype(at))) | uint8_t(bytes.at(qsizetype(at + 1))) << 8;
    }
    QRect fileRect(int d, int p, int a) {
        const size_t at = areaOffset(p, a);
        return QRect(fileWord(d, at + 4), fileWord(d, at + 6), fileWord(d, at + 8),
                     fileWord(d, at + 10));
    }
    QStringList childTexts(QTreeWidgetItem* node) {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
        return texts;
    }
    // A paste into a box: one edit of the whole text, as typing ends it.
    void typeInto(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        // insert() replaces the selection made above, so an empty text clears the box.
        edit->insert(text);
    }
    // Typed, then finished with Enter: what the area page acts on.
    void enterInto(QLineEdit* edit, const QString& text) {
        typeInto(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // The order of these members counts: app is built last and destroyed first, while the services
    // and the folder it works with still exist.
    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    DeskApp app{services};
};

TEST_F(MainWindow, TreeHoldsProgramsAndAreasWithSignsAndProgramsCollapsed) {
    prepare(0, {96, 32}, {{{0, 0, 48, 32}, {48, 0, 48, 32}}, {{0, 0, 96, 32}}});
    start();
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* zone = tree()->topLevelItem(0);
    EXPECT_TRUE(zone->isExpanded());
    QTreeWidgetItem* sign = signNode(0);
    EXPECT_FALSE(sign->isExpanded());
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1"}));
    EXPECT_EQ(childTexts(sign->child(0)), QStringList({"区域0", "区域1"}));
    EXPECT_EQ(childTexts(sign->child(1)), QStringList({"区域0"}));
    EXPECT_FALSE(sign->child(0)->isExpanded());
    EXPECT_EQ(TMainForm::nodeImage(zone), kImageZone);
    EXPECT_EQ(TMainForm::nodeImage(sign), kImageOffline);
    EXPECT_EQ(TMainForm::nodeImage(sign->child(0)), kImageProgram);
    EXPECT_EQ(TMainForm::nodeImage(sign->child(0)->child(1)), kImageArea);
    EXPECT_TRUE(signNode(1)->childCount() == 0);
    // Nothing selected: no page, no button of the tree.
    EXPECT_EQ(currentPage(), "TabSheet4");
    for (const char* name : kTreeButtons) EXPECT_FALSE(button(name)->isEnabled()) << name;
}

// Goes down one level at a time and then across to the other sign. The last case comes straight
// after an area was selected, so it also shows that the program and area indexes fall back to -1.
TEST_F(MainWindow, SelectionShowsTheLevelsPageAndEnablesItsBoundButtons) {
    prepare(0, {96, 32}, {{{8, 4, 40, 16}}});
    start();
    MainState& state = app.context().state;
    struct Case {
        QTreeWidgetItem* node;
        int level;
        const char* page;
        int device, program, area;
    };
    const Case cases[] = {
        {tree()->topLevelItem(0), kLevelZone, "TabSheet4", -1, -1, -1},
        {signNode(0), kLevelSign, "TabSheet1", 0, -1, -1},
        {signNode(0)->child(0), kLevelProgram, "TabSheet2", 0, 0, -1},
        {signNode(0)->child(0)->child(0), kLevelArea, "TabSheet3", 0, 0, 0},
        {signNode(1), kLevelSign, "TabSheet1", 1, -1, -1},
    };
    for (const Case& c : cases) {
        // A real click on the node.
        tree()->scrollToItem(c.node);
        // scrollToItem() has also expanded the collapsed parents. Without that, the program and
        // area nodes would have no visible rectangle to click.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                          tree()->visualItemRect(c.node).center());
        ASSERT_EQ(tree()->currentItem(), c.node);
        EXPECT_EQ(currentPage(), c.page);
        EXPECT_EQ(form().selectedLevel(), c.level);
        EXPECT_EQ(state.device, c.device);
        EXPECT_EQ(state.program, c.program);
        EXPECT_EQ(state.area, c.area);
        // Two conditions must hold for an enabled button: the level allows it and an action is
        // bound to it.
        for (const char* name : kTreeButtons)
            EXPECT_EQ(button(name)->isEnabled(), buttonEnabled(c.level, name) && form().isBound(name))
                << c.page << " " << name;
        EXPECT_TRUE(button("SpeedButton30")->isEnabled());
    }
}

// Changes made through edit() stay in memory. Each is made before its node is selected, because
// the selection fills the page from the record.
TEST_F(MainWindow, PagesShowTheSignProgramAndArea) {
    prepare(0, {96, 32}, {{{8, 4, 40, 16}}});
    start();
    // Offline: "离线", and the size its programs are composed for.
    select(signNode(0));
    auto* memo = control<QPlainTextEdit>("Memo1");
    EXPECT_EQ(memo->toPlainText(), "离线\n屏宽:96\n屏高:32");
    // Online (the monitor switches the image and the page follows).
    for (uint8_t online : {1, 2}) {
        // States 1 and 2 must both count as online. The state is set before the image, since the
        // image change is what makes the page read it again.
        app.context().signs.setOnlineState(0, online);
        form().setDeviceImage(0, kImageOnline);
        EXPECT_EQ(memo->toPlainText(), "屏宽:96\n屏高:32");
    }
    app.context().signs.setOnlineState(0, 0);
    form().setDeviceImage(0, kImageOffline);
    EXPECT_EQ(memo->toPlainText(), "离线\n屏宽:96\n屏高:32");

    app.context().signs.edit(0).programs[0].flags = ProgramRecord::kImmediate;
    select(signNode(0)->child(0));
    EXPECT_EQ(control<QLineEdit>("Edit1")->text(), "96");
    EXPECT_EQ(control<QLineEdit>("Edit2")->text(), "32");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->currentText(), "是");
    EXPECT_EQ(control<QComboBox>("ComboBox2")->currentText(), "立即");
    EXPECT_EQ(control<QComboBox>("ComboBox6")->currentText(), "非按键");

    AreaRecord& area = app.context().signs.edit(0).programs[0].areas[0];
    // Effect and speed are stored from 1 while their lists count from 0, so effect 12 is the last
    // of 12 items and speed 18 the last of 18.
    area.effect = 12;
    area.speed = 18;
    area.runMode = 2;
    area.dwell = 9;
    select(signNode(0)->child(0)->child(0));
    EXPECT_EQ(control<QLineEdit>("Edit3")->text(), "8");
    EXPECT_EQ(control<QLineEdit>("Edit4")->text(), "4");
    EXPECT_EQ(control<QLineEdit>("Edit5")->text(), "40");
    EXPECT_EQ(control<QLineEdit>("Edit6")->text(), "16");
    EXPECT_EQ(control<QComboBox>("ComboBox3")->currentText(), "递减条");
    EXPECT_EQ(control<QComboBox>("ComboBox4")->currentText(), "等级18-最慢");
    EXPECT_EQ(control<QComboBox>("ComboBox5")->currentText(), "超时删除");
    EXPECT_EQ(control<QLineEdit>("Edit7")->text(), "9");
    EXPECT_EQ(control<QComboBox>("ComboBox3")->count(), 12);
    EXPECT_EQ(control<QComboBox>("ComboBox4")->count(), 18);
    EXPECT_EQ(control<QComboBox>("ComboBox4")->itemText(0), "等级1-最快");
    // Showing stored nothing.
    EXPECT_EQ(fileRect(0, 0, 0), QRect(8, 4, 40, 16));
    // The file still has effect 1 while the record in memory holds 12. If filling the lists
    // counted as an operator's pick, the sign would have been written and this byte changed.
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(areaOffset(0, 0) + 22))), 1);
}

// The boxes take the focus and the keys, yet their text must stay as it was, also after Backspace.
TEST_F(MainWindow, DisplayBoxesDiscardTyping) {
    prepare(0, {96, 32}, {{}});
    start();
    select(signNode(0));
    auto* memo = control<QPlainTextEdit>("Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, "12");
    EXPECT_EQ(memo->toPlainText(), "离线\n屏宽:96\n屏高:32");
    select(signNode(0)->child(0));
    for (const char* name : {"Edit1", "Edit2"}) {
        auto* edit = control<QLineEdit>(name);
        const QString before = edit->text();
        edit->setFocus();
        QTest::keyClicks(edit, "7");
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), before) << name;
    }
}

// One area goes through refused edits first and accepted ones after. Until the first accepted edit
// the whole file is compared with its starting bytes, so a stray write anywhere in it would show.
TEST_F(MainWindow, AreaEditsCheckTheScreenAndWriteSetDat) {
    prepare(0, {96, 32}, {{{0, 0, 96, 32}}});
    start();
    select(signNode(0)->child(0)->child(0));
    const QByteArray before = setDat(0);

    // W 100 with X 0 on a 96-pixel screen: refused, nothing stored, the box
    // back at the stored width.
    enterInto(control<QLineEdit>("Edit5"), "100");
    EXPECT_EQ(messages.texts(), QStringList{"区域宽度不能大于屏宽"});
    EXPECT_EQ(storedRect(0, 0, 0), QRect(0, 0, 96, 32));
    EXPECT_EQ(setDat(0), before);
    EXPECT_EQ(control<QLineEdit>("Edit5")->text(), "96");
    // A keystroke that makes H 320, finished by leaving the box.
    messages.clear();
    auto* height = control<QLineEdit>("Edit6");
    height->setFocus();
    // Puts the cursor at the end without a selection, so the key 0 is appended and 32 becomes 320.
    height->end(false);
    QTest::keyClick(height, Qt::Key_0);
    EXPECT_TRUE(messages.texts().isEmpty());
    control<QLineEdit>("Edit3")->setFocus();
    EXPECT_EQ(messages.texts(), QStringList{"区域高度不能大于屏高"});
    EXPECT_EQ(setDat(0), before);
    EXPECT_EQ(height->text(), "32");
    // An empty box stores nothing and says nothing.
    messages.clear();
    enterInto(control<QLineEdit>("Edit3"), "");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(setDat(0), before);
    // Letters cannot be typed.
    typeInto(control<QLineEdit>("Edit3"), "");
    QTest::keyClicks(control<QLineEdit>("Edit3"), "a");
    EXPECT_EQ(control<QLineEdit>("Edit3")->text(), "");

    // The width has to shrink first: 56 + 40 = 96 just fits, while X 56 with the old width of 96
    // would reach 152.
    enterInto(control<QLineEdit>("Edit5"), "40");
    enterInto(control<QLineEdit>("Edit3"), "56");
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(fileRect(0, 0, 0), QRect(56, 0, 40, 32));
    EXPECT_EQ(form().canvas()->frame(0)->geometry(), QRect(56, 0, 40, 32));

    const size_t area = areaOffset(0, 0);
    // Item 4 is stored as effect 5. A pick from a list is written at once, while a typed box waits
    // until its edit is finished.
    control<QComboBox>("ComboBox3")->setCurrentIndex(4);
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 22))), 5);
    control<QComboBox>("ComboBox4")->setCurrentIndex(17);
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 24))), 18);
    // The run mode is stored as the item's index, without the added 1 of effect and speed.
    control<QComboBox>("ComboBox5")->setCurrentIndex(1);
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 17))), 1);
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 22))), 5);  // all three together

    auto* dwell = control<QLineEdit>("Edit7");
    typeInto(dwell, "");
    // 25 is itself a valid value on the way to 255. The file keeps 20, the dwell the new area came
    // with, until Enter finishes the edit.
    QTest::keyClicks(dwell, "25");
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 25))), 20) << "stored once finished";
    QTest::keyClicks(dwell, "5");
    QTest::keyClick(dwell, Qt::Key_Return);
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 25))), 255);
    // The dwell is one byte, so 255 is the largest value it can hold.
    QTest::keyClicks(dwell, "9");  // 2559 cannot be typed
    EXPECT_EQ(dwell->text(), "255");
    enterInto(dwell, "30");
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(area + 25))), 30);

    select(signNode(0)->child(0));
    control<QComboBox>("ComboBox1")->setCurrentIndex(1);
    control<QComboBox>("ComboBox6")->setCurrentIndex(1);
    // Both picks land in the byte at 95 + 1 = 96. It is checked after the second one, which must
    // not undo the first.
    EXPECT_EQ(uint8_t(setDat(0).at(qsizetype(kProgramsStart + 1))), 0x05);
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The areas overlap at X 40 to 47 from Y 8 down, which lets the later steps find out which frame
// is in front.
TEST_F(MainWindow, SignViewCentresTheScreenAndFramesTheAreas) {
    prepare(0, {96, 32}, {{{0, 0, 48, 32}, {40, 8, 56, 24}}});
    start();
    SignCanvas* canvas = form().canvas();
    select(signNode(0));
    QWidget* panel = canvas->imagePanel();
    EXPECT_EQ(panel->size(), QSize(96, 32));
    EXPECT_EQ(panel->pos(), centredOrigin(canvas->viewport()->size(), {96, 32}));
    // A selected sign shows its screen without area frames; they appear from the program level
    // down.
    for (int i = 0; i < SignCanvas::kFrames; ++i) EXPECT_FALSE(canvas->frame(i)->isVisible());

    select(signNode(0)->child(0));
    EXPECT_TRUE(canvas->frame(0)->isVisible());
    EXPECT_TRUE(canvas->frame(1)->isVisible());
    EXPECT_FALSE(canvas->frame(2)->isVisible());
    EXPECT_EQ(canvas->frame(1)->geometry(), QRect(40, 8, 56, 24));
    // The tag is 100 plus the area's index.
    EXPECT_EQ(canvas->frame(1)->property("tag").toInt(), 101);
    // The preview the store wrote when the area was added, at 1:1.
    EXPECT_EQ(canvas->frame(1)->picture().size(), QSize(96, 32));
    EXPECT_FALSE(canvas->frame(0)->selected());

    // The selected area's outline is red and its frame in front.
    select(signNode(0)->child(0)->child(0));
    // Counts pure red pixels in the top row of the frame's own picture. Zero means that the frame
    // has no red outline.
    auto redOnTop = [](QWidget* frame) {
        const QImage shot = frame->grab().toImage();
        int red = 0;
        for (int x = 0; x < shot.width(); ++x) red += shot.pixel(x, 0) == qRgb(255, 0, 0);
        return red;
    };
    EXPECT_GT(redOnTop(canvas->frame(0)), 0);
    EXPECT_EQ(redOnTop(canvas->frame(1)), 0);
    // The point (44, 16) lies in both areas, X 0 to 47 and X 40 to 95. childAt() returns the
    // topmost child at that point, so the answer changes with the selection.
    EXPECT_EQ(panel->childAt(44, 16), canvas->frame(0));
    select(signNode(0)->child(0)->child(1));
    EXPECT_EQ(panel->childAt(44, 16), canvas->frame(1));
    EXPECT_EQ(redOnTop(canvas->frame(0)), 0);
    EXPECT_GT(redOnTop(canvas->frame(1)), 0);

    // A zone shows no sign.
    select(tree()->topLevelItem(0));
    EXPECT_FALSE(panel->isVisible());
}

// Three drags follow one another, each starting from the rectangle the last one left. The file
// must keep its first bytes through all three.
TEST_F(MainWindow, FrameDragWithTheMouseEndsOnTheScreenInMemory) {
    prepare(0, {96, 32}, {{{10, 4, 20, 10}}});
    start();
    select(signNode(0)->child(0));  // a program: pressing a frame selects its area
    AreaFrame* frame = form().canvas()->frame(0);
    // Events are sent to the window and not to the frame, so Qt finds the widget under the pointer
    // as it does for a real mouse.
    QWindow* window = form().windowHandle();
    // Maps a point of the frame to the window. It is called once per drag, before the press,
    // because the frame moves during the drag and a later call would give another point.
    auto at = [&](QPoint local) { return frame->mapTo(&form(), local); };
    const QByteArray before = setDat(0);

    // Inside: a move, 100 pixels to the right, past the screen's edge.
    QPoint press = at({8, 5});
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    EXPECT_EQ(tree()->currentItem(), signNode(0)->child(0)->child(0));
    EXPECT_TRUE(frame->selected());
    QTest::mouseMove(window, press + QPoint(50, 0));
    // The frame follows while the button is still down: 10 + 50 = 60.
    EXPECT_EQ(frame->geometry(), QRect(60, 4, 20, 10));
    QTest::mouseMove(window, press + QPoint(100, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(100, 0));
    // 10 + 100 = 110 would leave the screen, so the frame stops at 96 - 20 = 76.
    EXPECT_EQ(frame->geometry(), QRect(76, 4, 20, 10));
    EXPECT_EQ(storedRect(0, 0, 0), QRect(76, 4, 20, 10));
    EXPECT_EQ(control<QLineEdit>("Edit3")->text(), "76");
    EXPECT_EQ(setDat(0), before);  // memory only

    // The bottom edge sizes the frame downwards.
    press = at({10, 9});
    // Y 9 is the last row of a frame 10 high, so this press sizes instead of moving: 10 + 6 = 16.
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    QTest::mouseMove(window, press + QPoint(0, 6));
    QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(0, 6));
    EXPECT_EQ(storedRect(0, 0, 0), QRect(76, 4, 20, 16));
    EXPECT_EQ(control<QLineEdit>("Edit6")->text(), "16");
    // The top-left corner, up and left past the screen's corner: kept on it.
    press = at({0, 0});
    // The size grows by the whole drag: 16 + 10 = 26 high and 20 + 90 = 110 wide, which is cut to
    // the screen's 96. The corner would land at -14, -6 and is put at 0, 0.
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    QTest::mouseMove(window, press + QPoint(-90, -10));
    QTest::mouseRelease(window, Qt::LeftButton, {}, press + QPoint(-90, -10));
    EXPECT_EQ(storedRect(0, 0, 0), QRect(0, 0, 96, 26));
    EXPECT_EQ(setDat(0), before);

    // The next write of the sign stores the place.
    enterInto(control<QLineEdit>("Edit7"), "4");
    // Finishing the dwell edit writes the whole sign, so the rectangle that was dragged earlier
    // reaches the file with it.
    EXPECT_EQ(fileRect(0, 0, 0), QRect(0, 0, 96, 26));
}

TEST_F(MainWindow, SelectedFrameShowsSizingCursorsByEdge) {
    prepare(0, {96, 32}, {{{10, 4, 40, 20}, {60, 4, 20, 20}}});
    start();
    AreaFrame* frame = form().canvas()->frame(0);
    QWindow* window = form().windowHandle();
    // With the program selected no frame is the chosen one, so the pointer near the right edge
    // must not offer sizing.
    select(signNode(0)->child(0));  // a program: no sizing cursors
    QTest::mouseMove(window, frame->mapTo(&form(), QPoint(38, 10)));
    EXPECT_NE(frame->cursor().shape(), Qt::SizeHorCursor);

    select(signNode(0)->child(0)->child(0));
    struct Case {
        QPoint pos;
        Qt::CursorShape shape;
    };
    // The frame is 40 by 20, so X 39 is its right column and Y 0 its top row. Where two edges meet
    // the cursor is diagonal, and in the middle it is the plain arrow.
    const Case cases[] = {{{39, 10}, Qt::SizeHorCursor},
                          {{20, 0}, Qt::SizeVerCursor},
                          {{0, 0}, Qt::SizeFDiagCursor},
                          {{39, 0}, Qt::SizeBDiagCursor},
                          {{20, 10}, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        QTest::mouseMove(window, frame->mapTo(&form(), c.pos));
        EXPECT_EQ(frame->cursor().shape(), c.shape) << c.pos.x() << "," << c.pos.y();
    }
    // The other, unselected frame keeps the plain cursor.
    AreaFrame* other = form().canvas()->frame(1);
    // X 19 is the right column of this frame, which is 20 wide. On a selected frame the same spot
    // would show the sizing cursor.
    QTest::mouseMove(window, other->mapTo(&form(), QPoint(19, 10)));
    EXPECT_NE(other->cursor().shape(), Qt::SizeHorCursor);
}

// 区域宽 typed key by key with X at 64 on a 128-pixel screen: "1" and "10"
// on the way to "100" store nothing; the finished "100" is refused and the
// box shows the stored width again; a width that fits is stored when the
// operator leaves the box.
TEST_F(MainWindow, AreaBoxesActWhenTheEditIsFinishedNotOnEveryKey) {
    // At X 64 a screen of 128 leaves 64 pixels, so a width of 100 is refused and 32 is accepted.
    prepare(0, {128, 32}, {{{64, 0, 64, 32}}});
    start();
    select(signNode(0)->child(0)->child(0));
    const QByteArray before = setDat(0);
    auto* width = control<QLineEdit>("Edit5");
    width->setFocus();
    width->selectAll();
    // The first key replaces the selected 64. File, record and messages are checked after each
    // key, since 1 and 10 would both fit and could be stored too early.
    for (const char* key : {"1", "0", "0"}) {
        QTest::keyClicks(width, key);
        EXPECT_EQ(setDat(0), before) << width->text().toStdString();
        EXPECT_EQ(storedRect(0, 0, 0), QRect(64, 0, 64, 32));
        EXPECT_TRUE(messages.texts().isEmpty());
    }
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"区域宽度不能大于屏宽"});
    EXPECT_EQ(width->text(), "64");
    EXPECT_EQ(setDat(0), before);
    EXPECT_EQ(form().canvas()->frame(0)->geometry(), QRect(64, 0, 64, 32));

    messages.clear();
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "32");
    EXPECT_EQ(setDat(0), before);
    control<QLineEdit>("Edit6")->setFocus();
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(fileRect(0, 0, 0), QRect(64, 0, 32, 32));
    EXPECT_EQ(form().canvas()->frame(0)->geometry(), QRect(64, 0, 32, 32));
    // Leaving a box without typing is no edit.
    control<QLineEdit>("Edit3")->setFocus();
    // The one step is the stored width of 32. The refused 100 and the boxes left without typing
    // add none.
    EXPECT_EQ(form().undoHistory().undoCount(0), 1);
}

// Ctrl+Z and Ctrl+Y, the menu entries and the toolbar buttons undo and redo
// the selected sign's edits, written to set.dat, with the node the step
// concerned selected again.
TEST_F(MainWindow, UndoAndRedoFromTheKeyboardTheMenuAndTheToolbar) {
    // The second program has two areas, so undoing its deletion has to bring back its content and
    // not just a node.
    prepare(0, {96, 32}, {{{0, 0, 48, 32}}, {{0, 0, 96, 32}, {0, 0, 10, 10}}});
    start();
    select(signNode(0));
    EXPECT_FALSE(button("UndoButton")->isEnabled());
    EXPECT_FALSE(form().menuAction("UndoAction")->isEnabled());
    const QByteArray before = setDat(0);

    select(signNode(0)->child(1));
    button("SpeedButton27")->click();  // 删除
    // The steps below must return to one of two file states, before or deleted, byte for byte.
    const QByteArray deleted = setDat(0);
    ASSERT_EQ(signNode(0)->childCount(), 1);
    EXPECT_TRUE(button("UndoButton")->isEnabled());
    EXPECT_EQ(button("UndoButton")->toolTip(), "撤销：删除节目");
    EXPECT_EQ(form().menuAction("UndoAction")->shortcut(), QKeySequence("Ctrl+Z"));
    EXPECT_EQ(form().menuAction("RedoAction")->shortcut(), QKeySequence("Ctrl+Y"));

    // The keys go to the tree, so the shortcuts have to work while it holds the focus.
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(setDat(0), before);
    ASSERT_EQ(signNode(0)->childCount(), 2);
    EXPECT_EQ(childTexts(signNode(0)->child(1)), (QStringList{"区域0", "区域1"}));
    EXPECT_EQ(tree()->currentItem(), signNode(0)->child(1));
    EXPECT_EQ(form().statusBar()->currentMessage(), "甲: 已撤销“删除节目”");
    EXPECT_EQ(button("RedoButton")->toolTip(), "重做：删除节目");

    QTest::keyClick(tree(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(setDat(0), deleted);
    EXPECT_EQ(signNode(0)->childCount(), 1);
    // After the redo the program is gone, so the selection falls to its sign.
    EXPECT_EQ(tree()->currentItem(), signNode(0));
    form().menuAction("UndoAction")->trigger();
    EXPECT_EQ(setDat(0), before);
    form().menuAction("RedoAction")->trigger();
    button("UndoButton")->click();
    EXPECT_EQ(setDat(0), before);
    // The deletion was the single step of this sign, so once it is undone nothing is left to undo.
    EXPECT_FALSE(button("UndoButton")->isEnabled());

    // Each sign has its own: nothing to undo on the other one.
    select(signNode(1));
    EXPECT_FALSE(button("UndoButton")->isEnabled());
    EXPECT_FALSE(button("RedoButton")->isEnabled());
}

// Overlap is tested among the areas of the selected program, and a refusal gives a message in
// place of the editor.
TEST_F(MainWindow, EditButtonTestsOverlapBeforeTheEditorOpens) {
    prepare(0, {128, 32}, {{{0, 0, 64, 32}, {64, 0, 64, 32}}, {{0, 0, 128, 32}}});
    start();
    select(signNode(0)->child(0)->child(0));
    EXPECT_TRUE(button("SpeedButton3")->isEnabled());  // the area editor, from start-up
    // A counting stand-in for the editor.
    int opened = 0;
    // Replaces what the button opens, so the count tells whether the overlap test let the click
    // through.
    form().setAreaEditor([&] { ++opened; });
    EXPECT_TRUE(button("SpeedButton3")->isEnabled());

    // Touching areas pass.
    button("SpeedButton3")->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(messages.texts().isEmpty());
    // The second moved to X 63 overlaps the first.
    select(signNode(0)->child(0)->child(1));
    enterInto(control<QLineEdit>("Edit3"), "63");
    // 63 + 64 = 127 fits the 128-pixel screen, so the move itself is stored. The two areas now
    // share column 63.
    ASSERT_EQ(storedRect(0, 0, 1).x(), 63);
    button("SpeedButton3")->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(messages.texts(), QStringList{"区域重叠"});
    // One area: the editor opens without a test.
    messages.clear();
    select(signNode(0)->child(1)->child(0));
    // Program 0 still overlaps at this point, so the click also shows that the other program's
    // areas do not count.
    button("SpeedButton3")->click();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(MainWindow, AlignmentButtonsPlaceTheSelectedArea) {
    prepare(0, {96, 32}, {{{10, 5, 40, 16}}});
    start();
    select(signNode(0)->child(0)->child(0));
    struct Case {
        const char* button;
        QRect result;
    };
    // Each result builds on the one before, so the order of the rows matters. Right gives 96 - 40
    // = 56 and bottom 32 - 16 = 16; left and top then go back to 0, and the last button fills the
    // screen.
    const Case cases[] = {{"SpeedButton10", {56, 5, 40, 16}},
                          {"SpeedButton12", {56, 16, 40, 16}},
                          {"SpeedButton9", {0, 16, 40, 16}},
                          {"SpeedButton11", {0, 0, 40, 16}},
                          {"SpeedButton1", {0, 0, 96, 32}}};
    for (const Case& c : cases) {
        EXPECT_EQ(button(c.button)->property("tag").toInt() >= 100, true);
        button(c.button)->click();
        EXPECT_EQ(fileRect(0, 0, 0), c.result) << c.button;
        EXPECT_EQ(form().canvas()->frame(0)->geometry(), c.result) << c.button;
        EXPECT_EQ(control<QLineEdit>("Edit5")->text(), QString::number(c.result.width()));
    }
}

// The preview button opens "预览界面" modally on the selected program, over
// the middle of the main window wherever it went since the last opening.
TEST_F(MainWindow, PreviewButtonPlaysTheSelectedProgramInItsDialog) {
    prepare(0, {96, 32}, {{{0, 0, 96, 32}}, {{0, 0, 48, 32}, {48, 0, 48, 32}}});
    start();
    form().resize(640, 480);
    // With two positions, a dialog that kept its first place would fail in the second round.
    for (QPoint mainAt : {QPoint(60, 40), QPoint(100, 90)}) {
        SCOPED_TRACE(mainAt.y());
        form().move(mainAt);
        select(signNode(0)->child(1));
        ASSERT_TRUE(button("SpeedButton2")->isEnabled());
        // Filled in while the dialog is open and checked after it has closed, when its layout can
        // no longer be observed.
        struct Seen {
            TPreViewForm* dialog = nullptr;
            QSize sign;
            int views = 0;
            QRect frame;
            QPoint mainCentre;
        } seen;
        // The click on the preview button does not return while the dialog is open. The timer
        // therefore fires in the dialog's own event loop, inspects it there and closes it, which
        // lets the click return.
        QTimer::singleShot(0, [&] {
            seen.dialog = qobject_cast<TPreViewForm*>(QApplication::activeModalWidget());
            if (seen.dialog == nullptr) return;
            seen.sign = seen.dialog->findChild<QFrame*>("Panel2")->size();
            seen.dialog->findChild<QAbstractButton*>("SpeedButton1")->click();
            // Adds 1 for each visible panel, so two areas must give 2.
            for (int i = 0; i < kPreviewViews; ++i)
                seen.views += seen.dialog->findChild<QFrame*>(QStringLiteral("AreaPanel%1").arg(i))
                                  ->isVisible();
            seen.frame = seen.dialog->frameGeometry();
            seen.mainCentre = form().frameGeometry().center();
            seen.dialog->findChild<QAbstractButton*>("SpeedButton3")->click();
        });
        button("SpeedButton2")->click();
        ASSERT_NE(seen.dialog, nullptr) << "no preview dialog opened";
        EXPECT_EQ(seen.dialog->windowTitle(), QStringLiteral("预览界面"));
        EXPECT_FALSE(seen.dialog->isVisible()) << "stop and close";
        EXPECT_EQ(seen.sign, QSize(96, 32));
        EXPECT_EQ(seen.views, 2) << "the selected program's two areas play";
        // 912 pixels wide on the offscreen screen of 800: kept on it from the
        // left; centred on the main window from top to bottom.
        EXPECT_EQ(seen.frame.left(), 0);
        // The tolerance of one pixel allows for rounding when the centre of an odd and of an even
        // height are compared.
        EXPECT_LE(std::abs(seen.frame.center().y() - seen.mainCentre.y()), 1);
    }
}

// Builds a program set with the toolbar alone and checks after each step that tree, record and
// file agree. The sign's node is held from start to end, so the edits must change its children and
// leave the node itself in place.
TEST_F(MainWindow, ToolbarBuildsAndReordersAProgramSet) {
    prepare(0, {96, 32}, {});
    start();
    QTreeWidgetItem* sign = signNode(0);
    select(sign);
    for (int i = 0; i < 3; ++i) button("SpeedButton21")->click();
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1", "节目2"}));
    EXPECT_TRUE(sign->isExpanded());
    EXPECT_EQ(record(0).programCount, 3);
    // Byte 94 lies just before the first program at 95 and holds the number of programs.
    EXPECT_EQ(uint8_t(setDat(0).at(94)), 3);

    // Areas: 图文 on the program, the frame over the whole screen.
    select(sign->child(2));
    button("SpeedButton26")->click();
    button("SpeedButton26")->click();
    EXPECT_EQ(childTexts(sign->child(2)), QStringList({"区域0", "区域1"}));
    EXPECT_TRUE(sign->child(2)->isExpanded());
    EXPECT_TRUE(form().canvas()->frame(1)->isVisible());
    EXPECT_EQ(form().canvas()->frame(1)->geometry(), QRect(0, 0, 96, 32));
    EXPECT_EQ(record(0).programs[2].areaCount, 2);

    // Deleting the second of three: 节目0 and 节目1, the second holding the third.
    select(sign->child(1));
    button("SpeedButton27")->click();
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1"}));
    EXPECT_EQ(childTexts(sign->child(1)), QStringList({"区域0", "区域1"}));
    EXPECT_EQ(record(0).programs[1].areaCount, 2);
    EXPECT_EQ(uint8_t(setDat(0).at(94)), 2);
    EXPECT_EQ(tree()->currentItem(), sign);
    select(sign);
    button("SpeedButton21")->click();
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1", "节目2"}));

    // Deleting an area renumbers its siblings and hides the last frame.
    select(sign->child(1)->child(0));
    // The page goes from two areas to one, so frame 1 has to disappear and the selection moves up
    // to the program.
    button("SpeedButton27")->click();
    EXPECT_EQ(childTexts(sign->child(1)), QStringList({"区域0"}));
    EXPECT_FALSE(form().canvas()->frame(1)->isVisible());
    EXPECT_EQ(tree()->currentItem(), sign->child(1));

    // 上移 on the first and 下移 on the last do nothing.
    const QByteArray before = setDat(0);
    select(sign->child(0));
    button("SpeedButton24")->click();
    select(sign->child(2));
    button("SpeedButton25")->click();
    EXPECT_EQ(setDat(0), before);
    // Program 0 has no area and program 1 has one, so an exchange of the two would show here.
    EXPECT_EQ(childTexts(sign->child(0)), QStringList());
    // 上移 on the second: the moved node stays selected in its new place.
    select(sign->child(1));
    QTreeWidgetItem* moved = tree()->currentItem();
    button("SpeedButton24")->click();
    // The node itself changes place and takes its area and its expanded state along, while the
    // labels stay with the positions.
    EXPECT_EQ(sign->indexOfChild(moved), 0);
    EXPECT_EQ(tree()->currentItem(), moved);
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1", "节目2"}));
    EXPECT_EQ(childTexts(moved), QStringList({"区域0"}));
    // The selected index follows the node from 1 to 0, and the two records have changed places
    // with it.
    EXPECT_EQ(app.context().state.program, 0);
    EXPECT_EQ(record(0).programs[0].areaCount, 1);
    EXPECT_EQ(record(0).programs[1].areaCount, 0);
    EXPECT_TRUE(moved->isExpanded());
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The menu has two entries for all levels, and the node under the pointer decides their captions
// and whether they show.
TEST_F(MainWindow, PopupMenuCaptionsFollowTheLevel) {
    prepare(0, {96, 32}, {{{0, 0, 96, 32}}});
    start();
    QMenu* popup = form().popupMenu();
    EXPECT_EQ(popup->objectName(), "PopupMenu1");
    QAction* first = form().menuAction("N9");
    QAction* second = form().menuAction("N10");
    auto rightClick = [&](QTreeWidgetItem* node) {
        tree()->scrollToItem(node);
        const QPoint pos = tree()->visualItemRect(node).center();
        // The event carries the point twice, within the viewport and on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                tree()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(tree()->viewport(), &event);
    };
    // An empty caption stands for an entry that must be hidden.
    struct Case {
        QTreeWidgetItem* node;
        bool shown;
        const char* first;
        const char* second;
    };
    QTreeWidgetItem* sign = signNode(0);
    const Case cases[] = {{tree()->topLevelItem(0), false, "", ""},
                          {sign, true, "添加节目", ""},
                          {sign->child(0), true, "添加区域", "删除节目"},
                          {sign->child(0)->child(0), true, "", "删除区域"}};
    for (const Case& c : cases) {
        rightClick(c.node);
        EXPECT_EQ(tree()->currentItem(), c.node);
        // The handler returns while the menu is still open, so it can be examined here. It has to
        // be closed before the next case opens it again.
        EXPECT_EQ(popup->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(first->isVisible(), *c.first != 0);
            EXPECT_EQ(second->isVisible(), *c.second != 0);
            if (*c.first) {
                EXPECT_EQ(first->text(), c.first);
            }
            if (*c.second) {
                EXPECT_EQ(second->text(), c.second);
            }
        }
        popup->close();
    }
    // The menu's items act.
    rightClick(sign);
    // What the action does depends on the node that was right-clicked last, so each trigger below
    // has its own click before it.
    first->trigger();
    popup->close();
    EXPECT_EQ(childTexts(sign), QStringList({"节目0", "节目1"}));
    rightClick(sign->child(1));
    first->trigger();
    popup->close();
    EXPECT_EQ(childTexts(sign->child(1)), QStringList({"区域0"}));
    rightClick(sign->child(0));
    second->trigger();
    popup->close();
    // The prepared program was deleted. The one left is the program added above, now numbered 0,
    // with the one area it was given.
    EXPECT_EQ(childTexts(sign), QStringList({"节目0"}));
    EXPECT_EQ(record(0).programCount, 1);
    rightClick(sign->child(0)->child(0));
    second->trigger();
    popup->close();
    EXPECT_EQ(record(0).programs[0].areaCount, 0);
}

// Sign 1 starts without a set.dat, so whatever it holds later came from the paste.
TEST_F(MainWindow, CopyAndPasteBetweenSigns) {
    prepare(0, {96, 32}, {{{0, 0, 48, 32}, {48, 0, 48, 32}}, {{0, 0, 96, 32}}});
    start();
    // 粘贴 before any 复制: nothing.
    select(signNode(1));
    button("SpeedButton23")->click();
    EXPECT_TRUE(setDat(1).isEmpty());
    EXPECT_EQ(signNode(1)->childCount(), 0);

    select(signNode(0));
    button("SpeedButton22")->click();
    select(signNode(1));
    button("SpeedButton23")->click();
    // The whole file is equal, so the screen size stored with the sign is taken over along with
    // the programs.
    EXPECT_EQ(setDat(1), setDat(0));
    EXPECT_EQ(childTexts(signNode(1)), QStringList({"节目0", "节目1"}));
    EXPECT_EQ(childTexts(signNode(1)->child(0)), QStringList({"区域0", "区域1"}));
    EXPECT_TRUE(signNode(1)->child(0)->isExpanded());  // the whole tree
    EXPECT_TRUE(signNode(0)->isExpanded());

    // A second 粘贴 does nothing: the copy was forgotten.
    select(signNode(1)->child(1));
    // Deleting a program first makes a second paste visible: had it worked, the deleted program
    // would be back.
    button("SpeedButton27")->click();
    const QByteArray after = setDat(1);
    select(signNode(1));
    button("SpeedButton23")->click();
    EXPECT_EQ(setDat(1), after);
    EXPECT_EQ(signNode(1)->childCount(), 1);
}

// Saves the programs of sign 1, empties that sign and opens the saved list in sign 0.
TEST_F(MainWindow, NewOpenAndSaveListFiles) {
    prepare(1, {96, 32}, {{{0, 0, 96, 32}}, {{0, 0, 48, 32}, {48, 0, 48, 32}}});
    start();
    // 另存 on a sign without programs asks nothing.
    select(signNode(0));
    button("SpeedButton20")->click();
    EXPECT_TRUE(files.requests().empty());

    select(signNode(1));
    const QString list = dir.filePath("saved");
    // The answer has to be queued before the click that asks for it. The name is given without an
    // extension, and .dat must be added.
    files.answer(list);
    button("SpeedButton20")->click();
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].filter, "*.dat");
    QFile saved(list + ".dat");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray listBytes = saved.readAll();
    // The saved list is a byte copy of the sign's set.dat. The bytes are kept for the comparison
    // after opening, when sign 1 has been emptied.
    EXPECT_EQ(listBytes, setDat(1));

    // 新建: No keeps everything, Yes empties the sign.
    messages.answer(false);
    button("SpeedButton18")->click();
    EXPECT_EQ(messages.texts(), QStringList{"是否新建节目表!"});
    EXPECT_EQ(signNode(1)->childCount(), 2);
    // The answer to the question is set before the click, as the click waits for it.
    messages.answer(true);
    button("SpeedButton18")->click();
    EXPECT_EQ(signNode(1)->childCount(), 0);
    EXPECT_EQ(record(1).programCount, 0);
    EXPECT_TRUE(setDat(1).isEmpty());

    // 打开 into the other sign: nodes, the whole tree expanded, set.dat written.
    select(signNode(0));
    files.answer(list + ".dat");
    button("SpeedButton19")->click();
    EXPECT_EQ(files.requests().back().kind, FileDialogScript::Kind::Open);
    EXPECT_EQ(files.requests().back().filter, "*.dat");
    EXPECT_EQ(childTexts(signNode(0)), QStringList({"节目0", "节目1"}));
    EXPECT_EQ(childTexts(signNode(0)->child(1)), QStringList({"区域0", "区域1"}));
    EXPECT_TRUE(signNode(0)->child(1)->isExpanded());
    EXPECT_EQ(setDat(0), listBytes);
    // A cancelled dialog changes nothing.
    button("SpeedButton19")->click();
    EXPECT_EQ(signNode(0)->childCount(), 2);
}

TEST_F(MainWindow, ToolbarHasItsButtonsInOrderWithIconsAndTheMenusTheirEntries) {
    start();
    QWidget* bar = form().findChild<QWidget*>("Panel1");
    ASSERT_NE(bar, nullptr);
    QStringList order;
    // children() gives the widgets in the order they were added, and each vertical line becomes a
    // bar, so the joined text checks the groups as well as the order.
    for (QObject* child : bar->children()) {
        if (auto* b = qobject_cast<QToolButton*>(child)) {
            order << b->toolTip();
            EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
            EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
            EXPECT_EQ(b->size(), QSize(41, 49));
        } else if (auto* f = qobject_cast<QFrame*>(child); f && f->frameShape() == QFrame::VLine) {
            order << "|";
        }
    }
    EXPECT_EQ(order.join(" "),
              "新建 打开 另存 | 获取 节目 复制 粘贴 上移 下移 | 图文 删除 撤销 重做 | 校时 读时 | "
              "发送 | 群发 | 退出");
    // These buttons belong to the strip in Panel5 and not to the toolbar, so the loop above has
    // not seen them.
    for (const char* name : {"SpeedButton3", "SpeedButton9", "SpeedButton10", "SpeedButton11",
                             "SpeedButton12", "SpeedButton1", "SpeedButton2"}) {
        QToolButton* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->parent()->objectName(), "Panel5");
        EXPECT_FALSE(b->icon().isNull());
    }
    // An entry whose feature is not built (nothing bound it) stays disabled.
    struct Entry {
        const char* name;
        const char* caption;
    };
    const Entry entries[] = {{"N3", "服务器管理&"}, {"N6", "区域管理&"}, {"N4", "设备管理&"},
                             {"N5", "退出&"},       {"N8", "参数管理&"}, {"N11", "设备查询&"},
                             {"N13", "获取节目&"},  {"N15", "格式化&"},  {"N14", "重启&"},
                             {"N16", "恢复出厂&"}};
    for (const Entry& e : entries) {
        QAction* action = form().menuAction(e.name);
        ASSERT_NE(action, nullptr) << e.name;
        EXPECT_EQ(action->text(), e.caption);
        EXPECT_EQ(action->isEnabled(), form().isBound(e.name)) << e.name;
    }
    // The tree's own buttons are bound from the start.
    for (const char* name : {"SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton21",
                             "SpeedButton22", "SpeedButton23", "SpeedButton24", "SpeedButton25",
                             "SpeedButton26", "SpeedButton27", "SpeedButton9", "SpeedButton10",
                             "SpeedButton11", "SpeedButton12", "SpeedButton1", "SpeedButton29",
                             "SpeedButton5", "SpeedButton30"})
        EXPECT_TRUE(form().isBound(name)) << name;
    // Every feature is built: no menu entry or toolbar button is left unbound.
    for (QAction* action : form().menuBar()->findChildren<QAction*>()) {
        // Actions that open a submenu, separators and actions without a name have nothing bound to
        // them and are passed over.
        if (action->menu() || action->isSeparator() || action->objectName().isEmpty()) continue;
        EXPECT_TRUE(form().isBound(action->objectName().toUtf8().constData()))
            << action->objectName().toStdString();
    }
    const auto toolbarButtons =
        form().findChild<QWidget*>("Panel1")->findChildren<QToolButton*>();
    // An empty list would let the loop below pass without checking a button.
    EXPECT_FALSE(toolbarButtons.isEmpty());
    for (QToolButton* button : toolbarButtons)
        EXPECT_TRUE(form().isBound(button->objectName().toUtf8().constData()))
            << button->objectName().toStdString();
}

// Skipped unless GLOW_SCREENSHOTS has a value. It compares no pictures and just saves three of
// them to look at.
TEST_F(MainWindow, ScreenshotForReview) {
    if (qEnvironmentVariableIsEmpty("GLOW_SCREENSHOTS")) GTEST_SKIP() << "set GLOW_SCREENSHOTS=1";
    prepare(0, {128, 32}, {{{0, 0, 64, 32}, {64, 0, 64, 16}, {64, 16, 64, 16}}, {{0, 0, 128, 32}}});
    start();
    form().resize(900, 560);
    app.context().signs.setOnlineState(0, 1);
    form().setDeviceImage(0, kImageOnline);
    select(signNode(0)->child(0));
    testing::saveScreenshot(&form(), "main_window_program");
    select(signNode(0)->child(0)->child(1));
    // The area stands at X 64, so aligning it to the left moves it to 0 and leaves a step to undo.
    button("SpeedButton9")->click();  // an edit, so that 撤销 is on
    testing::saveScreenshot(&form(), "main_window_area");
    select(signNode(1));  // no size known
    testing::saveScreenshot(&form(), "main_window_unknown_size");
}

}  // namespace
}  // namespace glow
