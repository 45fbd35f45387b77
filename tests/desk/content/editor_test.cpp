// The area editor by its controls' object names, against glowsim: opening
// with the controller's font list, text in the controller's font and its
// typing limits, dot-matrix text, pictures, the box size, and every check
// and file of a save.
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>

#include "core/content/markup.h"
#include "core/content/rich_document.h"
#include "core/content/rtf.h"
#include "content_site.h"
#include "core/device/exchange_status.h"
#include "eventually.h"
#include "core/programs/undo_history.h"
#include "screenshots.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"

using namespace std::chrono_literals;

namespace glow {
namespace {

using testing::ContentSite;

// Source literals are UTF-8, so text with Chinese in it has to pass through here before it is
// compared with a QString from a control.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// The same text as GBK bytes, the form in which font names and saved markup are compared. A
// Chinese character takes two bytes, so 宋体 becomes four.
QByteArray g(const char* utf8) {
    return toGbk(u(utf8));
}

// Every test here starts from the same four font entries on the direct controller. 宋体 at 16 is
// there in both kinds, 1 and 2, which lets a test see that the lists show one family and one size
// for the pair. 黑体 has only 32, so picking it changes the size list as well.
class Editor : public ContentSite {
protected:
    void SetUp() override {
        ContentSite::SetUp();
        direct->setFonts({sim::FontEntry::make(g("宋体").toStdString(), 1, 16),
                          sim::FontEntry::make(g("宋体").toStdString(), 2, 16),
                          sim::FontEntry::make(g("宋体").toStdString(), 2, 24),
                          sim::FontEntry::make(g("黑体").toStdString(), 2, 32)});
    }
    // With colour left at 0 any pixel that is not black counts, otherwise only pixels of exactly
    // that colour.
    int litPixels(const QImage& picture, QRgb colour = 0) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                // The black test masks out alpha, because an opaque black pixel is 0xFF000000 and
                // not 0. The colour test compares the whole value with its alpha, so the picture
                // must yield opaque pixels, as Format_RGB32 does.
                if ((p & 0xFFFFFF) != 0 && (!colour || p == colour)) ++n;
            }
        return n;
    }
    // The range is from the first position up to, but not including, the last, and a line break
    // counts as one position. The button need not be a colour: a formatting button such as
    // boldButton works on the selection in the same way.
    void colourRange(int from, int to, const char* button) {
        selectRange(from, to);
        click(button);
    }
};

TEST_F(Editor, NewAreaOpensAsControllerFontTextWithTheFontList) {
    newArea(kDirectSign, 64, 32);
    // open() reports whether there was saved content to load. A new area gives false, yet the form
    // opens with its defaults, which the checks below read.
    EXPECT_FALSE(open()) << "nothing saved";
    EXPECT_EQ(form->windowTitle(), u("区域节目编辑"));
    EXPECT_EQ(find<QComboBox>("typeList")->currentText(), u("字库形式"));
    EXPECT_EQ(items("typeList"),
              (QStringList{u("字库形式"), u("点阵形式"), u("图片形式"), u("时间形式")}));
    EXPECT_EQ(items("fontList"), (QStringList{u("宋体"), u("黑体")}));
    EXPECT_EQ(items("sizeList"), (QStringList{"16*16", "24*24"})) << "Chinese entries only";
    EXPECT_EQ(items("charsetList"), (QStringList{u("中文 GB2312"), u("西欧语言")}));
    EXPECT_EQ(find<QComboBox>("charsetList")->currentIndex(), 0);
    EXPECT_TRUE(box()->toPlainText().isEmpty());
    EXPECT_EQ(box()->size(), QSize(64, 32));
    EXPECT_EQ(preview().size(), QSize(64, 32));
    EXPECT_EQ(litPixels(preview()), 0);
    EXPECT_EQ(status(0), u("宽:64 高:32"));
    EXPECT_EQ(find<QLineEdit>("widthEdit")->text(), "64");
    EXPECT_EQ(find<QLineEdit>("heightEdit")->text(), "32");
    EXPECT_FALSE(find<QWidget>("pictureButton")->isVisibleTo(form.get()));
    EXPECT_FALSE(find<QWidget>("lineSpacingPanel")->isVisibleTo(form.get()));
    EXPECT_FALSE(find<QWidget>("charSpacingButton")->isVisibleTo(form.get()));
    for (const char* name :
         {"boldButton", "italicButton", "underlineButton", "redButton", "yellowButton",
          "greenButton", "leftButton", "centreButton", "rightButton", "topButton", "middleButton",
          "bottomButton", "lineSpacingButton", "saveButton"})
        EXPECT_EQ(find<QWidget>(name)->size(), QSize(20, 20)) << name;
    EXPECT_EQ(find<QWidget>("saveButton")->toolTip(), u("保存"));
    EXPECT_EQ(find<QWidget>("middleButton")->toolTip(), u("居中"));
    // The font list came over the direct slot with route word 0.
    bool fetched = false;
    // The whole request log is searched rather than its last entry, so other exchanges around the
    // font read do not matter.
    for (const auto& r : requests()) fetched |= r.code == 0x0E && r.type == 'G' && r.route == 0;
    EXPECT_TRUE(fetched);
}

TEST_F(Editor, FontListThroughTheRelayServerAndAfterAFailure) {
    relayed->setFonts({sim::FontEntry::make("LED", 2, 12)});
    newArea(kRelayedSign, 48, 24);
    open();
    EXPECT_EQ(items("fontList"), QStringList{"LED"});
    EXPECT_EQ(items("sizeList"), QStringList{"12*12"});

    // The first open has filled both lists, so empty lists after this failing read show that the
    // old entries are cleared and not left over for a controller that did not answer.
    relayed->faults().setFixedStatus(3);
    open();
    EXPECT_TRUE(form->isVisible()) << "opens anyway";
    EXPECT_TRUE(items("fontList").isEmpty());
    EXPECT_TRUE(items("sizeList").isEmpty());
    EXPECT_EQ(site->servers[0].online, 0) << "link drop";
}

TEST_F(Editor, TypingLimitsOfA64By32BoxWithA16PixelFont) {
    newArea(kDirectSign, 64, 32);
    open();
    box()->setFocus();
    // A character of this font is 16 pixels wide, so 64 / 16 = 4 fit on a line, and 32 / 16 = 2
    // lines fit in the box. What goes past the limit is dropped, not wrapped to the next line.
    typeKeys(u("前方道路施工"));  // six characters: four fit
    EXPECT_EQ(box()->toPlainText(), u("前方道路"));
    // The first Enter opens line two, which takes four of the five characters. The last Enter
    // would need a third line of 16 pixels in a box 32 high.
    typeKeys(u("\n慢行绕道走\n"));  // Enter on the second (last) line is refused
    EXPECT_EQ(box()->toPlainText(), u("前方道路\n慢行绕道"));
    EXPECT_EQ(box()->document()->blockCount(), 2);
    // Four Chinese characters already use the line's 8 bytes, so not even a one-byte letter goes
    // in.
    typeKeys(u("x"));
    EXPECT_EQ(box()->toPlainText(), u("前方道路\n慢行绕道")) << "the line is full";
    EXPECT_GT(litPixels(preview()), 0) << "rendered while typing";

    // ASCII takes one byte: eight of them on a line.
    QTextCursor end = box()->textCursor();
    // The cursor goes to the end of the text and then back to the start of that block with the
    // anchor kept, which selects the second line without the break before it. Removing the
    // selection leaves an empty second line to type on.
    end.movePosition(QTextCursor::End);
    end.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    end.removeSelectedText();
    // textCursor() hands out a copy, so it has to be set back for the typing to go on from this
    // place.
    box()->setTextCursor(end);
    typeKeys("ABCDEFGHIJ");
    EXPECT_EQ(box()->document()->findBlockByNumber(1).text(), "ABCDEFGH");
}

TEST_F(Editor, TwoLinesInRedAndGreenSavedAndReopened) {
    newArea(kDirectSign, 64, 32);
    open();
    typeKeys(u("前方施工\n慢行"));
    // The first line takes positions 0 to 3 and the break position 4, so the second line's two
    // characters are 5 and 6, and the range ends at 7.
    colourRange(5, 7, "greenButton");  // the second line green, the first stays red
    click("centreButton");
    click("middleButton");
    click("saveButton");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();

    // The number after \Z is the byte count of the text that follows: four Chinese characters give
    // 008 and two give 004. Font and size stand once at the front, and the colour is given again
    // where it changes. Each \\n is a backslash and the letter n in the content, not a line feed
    // byte.
    const QByteArray markup = g("\\F宋体\\S16\\C1\\Z008前方施工\\n\\C2\\Z004慢行\\n");
    const AreaRecord& saved = area();
    EXPECT_EQ(saved.contentType, kFontText);
    EXPECT_EQ(saved.number, 1);
    // Mode 3 stands for red and green together; text in green alone is saved as mode 2.
    EXPECT_EQ(saved.colourMode, 3);
    EXPECT_EQ(saved.contentLength, markup.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(saved.content), markup.size()), markup);
    // A zero byte ends the markup but is not counted in contentLength.
    EXPECT_EQ(saved.content[markup.size()], 0);
    // The horizontal alignment sits in the lowest bits and the vertical one starts at bit 2.
    // Centre and middle are both 1, so the value is 1 + 4 = 5.
    EXPECT_EQ(saved.layout, 1 | 1 << 2);
    EXPECT_EQ(saved.contentWidth, 64);
    EXPECT_EQ(saved.contentHeight, 32);
    EXPECT_EQ(status(1), fromGbk(markup));
    // The content begins 29 bytes into an area's record on disk, after its fixed fields.
    EXPECT_EQ(areaOnDisk().mid(29, markup.size()), markup) << "set.dat written";
    const QImage shape(store->shapePath(kDirectSign, 0, 0));
    ASSERT_EQ(shape.size(), QSize(64, 32));
    // The picture file may load in another pixel format, and QImage equality also compares the
    // format, so it is converted to the preview's before the two are compared.
    EXPECT_EQ(shape.convertToFormat(QImage::Format_RGB32), preview());
    EXPECT_GT(litPixels(shape.convertToFormat(QImage::Format_RGB32), kTextGreen), 0);

    // Opening after a hide loads the saved area again, so what follows is read back from the save
    // and not left over from typing.
    form->hide();
    open();
    EXPECT_EQ(box()->toPlainText(), u("前方施工\n慢行"));
    EXPECT_EQ(find<QComboBox>("fontList")->currentText(), u("宋体"));
    EXPECT_EQ(find<QComboBox>("sizeList")->currentText(), "16*16");
    // The first fragment of each block is enough, as each line has one colour throughout.
    const QTextBlock second = box()->document()->findBlockByNumber(1);
    EXPECT_EQ(textColour(second.begin().fragment().charFormat()), kTextGreen);
    EXPECT_EQ(textColour(box()->document()->firstBlock().begin().fragment().charFormat()),
              kTextRed);
    EXPECT_EQ(preview(), shape.convertToFormat(QImage::Format_RGB32)) << "the same picture";
}

TEST_F(Editor, AllGreenTextSavesColourModeTwo) {
    newArea(kDirectSign, 64, 32);
    open();
    typeKeys(u("绿色"));
    // New text is red, so all of it has to be selected and recoloured. A red character left among
    // the green would make this mode 3.
    selectAll();
    click("greenButton");
    click("saveButton");
    EXPECT_EQ(area().colourMode, 2);
}

TEST_F(Editor, FontAndSizeChangesRefillAndCutTheText) {
    newArea(kDirectSign, 64, 48);
    open();
    // At 16 pixels this fills the box in height: 64 / 16 = 4 characters a line and 48 / 16 = 3
    // lines, so every larger size has to cut something.
    typeKeys(u("一二三四\n五六七八\n九十"));
    EXPECT_EQ(box()->document()->blockCount(), 3);
    chooseText("sizeList", "24*24");  // 2 characters a line, 2 lines
    // Each line is cut on its own. The characters past the second are lost and do not move down,
    // so 三四 is gone and 五六 still starts line two.
    EXPECT_EQ(box()->toPlainText(), u("一二\n五六"));
    // A new family brings its own sizes, and the first of them applies at once. At 32 pixels the
    // box holds 64 / 32 = 2 characters on 48 / 32 = 1 line, and the saved markup starts with \S32
    // and the 4 bytes of 一二.
    chooseText("fontList", u("黑体"));
    EXPECT_EQ(items("sizeList"), QStringList{"32*32"});
    click("saveButton");
    EXPECT_TRUE(
        markup::fromContent(area().content, 8192).startsWith(g("\\F黑体\\S32\\C1\\Z004一二\\n")));
}

TEST_F(Editor, DraggingTheRightEdgeEndsOnAMultipleOfEight) {
    newArea(kDirectSign, 64, 32);
    open();
    // No button is held, so this only hovers. The cursor shape shows which edge a press would take
    // hold of: the right edge here, the corner next, and neither at x = 20.
    mouse(QEvent::MouseMove, {62, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(box()->viewport()->cursor().shape(), Qt::SizeHorCursor);
    mouse(QEvent::MouseMove, {63, 31}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(box()->viewport()->cursor().shape(), Qt::SizeFDiagCursor);
    mouse(QEvent::MouseMove, {20, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_NE(box()->viewport()->cursor().shape(), Qt::SizeHorCursor);

    mouse(QEvent::MouseButtonPress, {63, 10}, Qt::LeftButton, Qt::LeftButton);
    // The width goes up to a multiple of 8 and not to the nearest. Letting go at x = 61 gives 64
    // again, and at x = 90 further down it gives 96, although 88 is closer.
    mouse(QEvent::MouseMove, {61, 10}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {61, 10}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(box()->size(), QSize(64, 32));
    mouse(QEvent::MouseButtonPress, {63, 31}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {90, 40}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {90, 40}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(box()->size(), QSize(96, 40));
    // A drag has to reach every place that shows the size: the two edit fields, the status line
    // and the preview.
    EXPECT_EQ(find<QLineEdit>("widthEdit")->text(), "96");
    EXPECT_EQ(find<QLineEdit>("heightEdit")->text(), "40");
    EXPECT_EQ(status(0), u("宽:96 高:40"));
    EXPECT_EQ(preview().size(), QSize(96, 40));
}

TEST_F(Editor, SaveRefusalsLeaveTheAreaAndSetDatAlone) {
    // The first case fails because 60 is no multiple of 8. The others fail on size, at width / 8 *
    // height bytes a plane against a content field of 8192. One plane of 1024 x 72 is 9216. One
    // plane of 256 x 160 is 5120 and would fit, but two are 10240, and that holds for the
    // controller's font too, although its markup is short.
    struct Case {
        const char* name;
        // The index in typeList: 0 is the controller's font, 1 is dot matrix.
        int form;
        int width, height;
        int colours;  // 1 red, 2 red and green
        const char* message;
    } cases[] = {
        {"WidthNotAMultipleOf8", 0, 60, 32, 1, "节目宽必须为8的倍数"},
        {"TwoPlanesPastTheField", 1, 512, 160, 2, "节目宽高不能大于系统定义"},
        {"OnePlanePastTheField", 1, 1024, 72, 1, "区域宽高不能大于系统定义"},
        {"ControllerFontTwoColoursTooBig", 0, 256, 160, 2, "节目宽高不能大于系统定义"},
    };
    newArea(kDirectSign, 64, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = setDat();
        // The whole record is compared as raw bytes: 29 bytes of fixed fields and 8192 of content
        // make 8221. A refused save may not change even one field in memory, just as it may not
        // touch set.dat.
        const QByteArray recordBefore = QByteArray(reinterpret_cast<const char*>(&area()), 8221);
        open();
        choose("typeList", c.form);
        typeSize(c.width, c.height);
        typeKeys(u("红绿"));
        // Only the second character turns green and the first stays red, so both colours are in
        // use and two planes are needed.
        if (c.colours == 2) colourRange(1, 2, "greenButton");
        // Cleared just before the save, so that the list holds this refusal alone and nothing from
        // an earlier case.
        messages.clear();
        click("saveButton");
        EXPECT_EQ(messages.texts(), QStringList{u(c.message)});
        EXPECT_EQ(setDat(), before);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&area()), 8221), recordBefore);
        // Hiding here lets the next case open from the record again, without this one's size and
        // text.
        form->hide();
    }
}

TEST_F(Editor, DotMatrixInTwoColoursSavesTwoPlanes) {
    newArea(kDirectSign, 256, 32);
    open();
    choose("typeList", 1);
    // The PC's fonts scale, so a size can be typed here, while the controller's font offers only
    // the sizes the controller reported.
    EXPECT_TRUE(find<QComboBox>("sizeList")->isEditable());
    EXPECT_EQ(find<QComboBox>("sizeList")->currentText(), "9");
    EXPECT_EQ(items("sizeList").size(), 7 + 8 + 5);
    typeSize(256, 32);
    typeKeys(u("红色绿色"));
    colourRange(2, 4, "greenButton");
    selectRange(0, 1);
    click("boldButton");
    click("saveButton");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    const AreaRecord& saved = area();
    EXPECT_EQ(saved.contentType, kDotText);
    EXPECT_EQ(saved.colourMode, 3);
    // One plane is 256 / 8 * 32 = 1024 bytes, and red with green needs two of them.
    EXPECT_EQ(saved.contentLength, 2048);
    EXPECT_EQ(saved.contentWidth, 256);

    // The planes are the preview's pixels: decoding them gives it back.
    const QImage shown = preview();
    // Both colours must be present first, because two blank pictures would also pass the
    // comparison of the planes with the preview.
    EXPECT_GT(litPixels(shown, kTextRed), 0);
    EXPECT_GT(litPixels(shown, kTextGreen), 0);
    EXPECT_EQ(decodeBitPlanes(saved), shown);

    // The rich text file keeps text, colours and bold for the next opening.
    const QString rtfPath = store->rtfPath(kDirectSign, 0, 0);
    QFile file(rtfPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const rtf::ReadResult read = rtf::read(file.readAll());
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.document.text(), u("红色绿色"));
    form->hide();
    open();
    EXPECT_EQ(find<QComboBox>("typeList")->currentIndex(), 1);
    EXPECT_EQ(box()->toPlainText(), u("红色绿色"));
    // Only the first character was made bold, so it is a fragment of its own at the front of the
    // block.
    EXPECT_EQ(box()->document()->firstBlock().begin().fragment().charFormat().fontWeight(),
              QFont::Bold);
    // The picture kept from before the form was hidden must come back unchanged, so font, size,
    // colours and bold all survive the trip through the saved files.
    EXPECT_EQ(preview(), shown);
}

// A save is one step of undo: undone, set.dat, the preview and the rich text
// are back byte for byte; redone, they are as the save left them.
TEST_F(Editor, ASaveIsUndoneAndRedoneByteForByte) {
    UndoHistory history(*store, signs);
    form->editor().setHistory(&history);
    newArea(kDirectSign, 64, 32);
    // set.dat is written before the first snapshot, so that undoing everything has a file to
    // return to and can be compared byte for byte.
    ASSERT_TRUE(store->writeSetDat(kDirectSign));
    // A missing file is kept as nullopt and not as empty bytes. Undoing the first save must take
    // away the picture and rich text files it made, and an empty file in their place would count
    // as a difference.
    auto filesOf = [&] {
        QStringList paths = {store->setDatPath(kDirectSign), store->shapePath(kDirectSign, 0, 0),
                             store->rtfPath(kDirectSign, 0, 0)};
        std::vector<std::optional<QByteArray>> files;
        for (const QString& path : paths) {
            QFile file(path);
            files.push_back(file.open(QIODevice::ReadOnly) ? std::optional(file.readAll())
                                                           : std::nullopt);
        }
        return files;
    };
    const auto empty = filesOf();
    open();
    choose("typeList", 1);
    typeKeys(u("施工"));
    click("saveButton");
    const auto first = filesOf();
    ASSERT_TRUE(first[2].has_value()) << "a dot-matrix save writes rich text";
    typeKeys(u("慢行"));
    colourRange(0, 4, "greenButton");
    click("saveButton");
    const auto second = filesOf();
    // Without a real difference between the two saves, the undo checks below could pass with
    // nothing undone.
    ASSERT_NE(second, first);
    EXPECT_EQ(history.undoLabel(kDirectSign), u("编辑区域内容"));

    // The first undo goes from the second save back to the first, and the next one back to the
    // state before any save.
    ASSERT_EQ(history.undo(kDirectSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(filesOf(), first);
    ASSERT_EQ(history.undo(kDirectSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(filesOf(), empty);
    // The record in memory has to go back along with the files: the saves had made it dot matrix.
    EXPECT_EQ(area().contentType, kFontText);
    ASSERT_EQ(history.redo(kDirectSign).outcome, UndoHistory::Outcome::Done);
    ASSERT_EQ(history.redo(kDirectSign).outcome, UndoHistory::Outcome::Done);
    EXPECT_EQ(filesOf(), second);
}

// An area sized since its content was saved opens at the area's size, so
// that saving makes content that fits the area.
TEST_F(Editor, TheBoxOpensAtTheAreasSizeWhenItWasResizedSince) {
    newArea(kDirectSign, 128, 32);
    open();
    choose("typeList", 1);
    typeKeys(u("前方施工"));
    click("saveButton");
    ASSERT_EQ(area().contentWidth, 128);
    form->hide();
    // Only the area's width changes. The saved contentWidth stays 128, so the two now disagree,
    // and the size shown after opening tells which of them the editor follows.
    store->change(kDirectSign, [](SignRecord& r) { r.programs[0].areas[0].width = 64; });
    open();
    EXPECT_EQ(find<QLineEdit>("widthEdit")->text(), "64");
    EXPECT_EQ(box()->size(), QSize(64, 32));
    EXPECT_EQ(box()->toPlainText(), u("前方施工")) << "the content comes along";
    click("saveButton");
    EXPECT_EQ(area().contentWidth, 64);
    // The text is all red, so there is one plane of 64 / 8 * 32 = 256 bytes, half of what the
    // 128-wide save took.
    EXPECT_EQ(area().contentLength, 64 / 8 * 32);
}

// A reopened dot-matrix area shows its own font and size in the lists.
TEST_F(Editor, AReopenedDotMatrixAreaShowsItsOwnFontAndSize) {
    newArea(kDirectSign, 128, 32);
    open();
    choose("typeList", 1);
    const QStringList families = items("fontList");
    ASSERT_GE(families.size(), 2);
    // The family must differ from the one already shown, or the check after reopening would pass
    // on the default as well. That is why at least two families are needed.
    const QString chosen = families.last() != find<QComboBox>("fontList")->currentText()
                               ? families.last()
                               : families.first();
    typeKeys(u("前方"));
    selectRange(0, 2);
    chooseText("fontList", chosen);
    auto* sizes = find<QComboBox>("sizeList");
    // The size is typed into the edit field and not picked, while the two characters are still
    // selected, so it applies to them as the font did.
    sizes->setEditText("14");
    click("saveButton");
    form->hide();

    open();
    EXPECT_EQ(find<QComboBox>("typeList")->currentIndex(), 1);
    EXPECT_EQ(find<QComboBox>("fontList")->currentText(), chosen);
    EXPECT_EQ(find<QComboBox>("sizeList")->currentText(), "14");
}

// The PC's fonts are real families: Qt's generic names are no font of their own.
TEST_F(Editor, DotMatrixFontsLeaveOutGenericNamesAndTheCharsetListFitsItsItems) {
    newArea(kDirectSign, 64, 32);
    open();
    choose("typeList", 1);
    const QStringList families = items("fontList");
    EXPECT_FALSE(families.isEmpty());
    for (const char* generic : {"Sans Serif", "Serif", "Monospace"})
        EXPECT_FALSE(families.contains(generic)) << generic;
    auto* charset = find<QComboBox>("charsetList");
    QStyleOptionComboBox option;
    // The option takes the control's real rectangle and state, so the style can work out the part
    // left for text once the frame and the arrow are taken off.
    option.initFrom(charset);
    const QRect text = charset->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, charset);
    EXPECT_GE(text.width(), charset->fontMetrics().horizontalAdvance(u("中文 GB2312")))
        << "not clipped";
}

TEST_F(Editor, AllGreenDotMatrixIsModeTwoOnOnePlane) {
    newArea(kDirectSign, 64, 16);
    open();
    choose("typeList", 1);
    typeKeys(u("绿"));
    selectAll();
    click("greenButton");
    click("saveButton");
    EXPECT_EQ(area().colourMode, 2);
    // Green alone needs a single plane, 64 / 8 * 16 = 128 bytes. The colour mode tells the reader
    // which colour that plane stands for.
    EXPECT_EQ(area().contentLength, 64 / 8 * 16);
}

TEST_F(Editor, PictureFromABitmapFile) {
    newArea(kDirectSign, 64, 32);
    // A 20 x 10 picture: red and yellow pixels on black.
    QImage bitmap(20, 10, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    bitmap.setPixel(0, 0, kTextRed);
    // The two pixels sit in opposite corners, so a picture that was flipped, shifted or scaled on
    // the way would not have yellow at (19, 9).
    bitmap.setPixel(19, 9, kTextYellow);
    const QString path = dir.filePath("sign.bmp");
    ASSERT_TRUE(bitmap.convertToFormat(QImage::Format_RGB888).save(path, "BMP"));
    QFile(path).copy(dir.filePath("sign.png.bmp"));

    open();
    choose("typeList", 2);
    EXPECT_TRUE(find<QWidget>("pictureButton")->isVisibleTo(form.get()));
    EXPECT_EQ(find<QWidget>("pictureButton")->toolTip(), u("图片"));
    // The answer has to be in place before the click, because the click asks for the file at once.
    files.answer(path);
    click("pictureButton");
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_TRUE(files.requests()[0].filter.contains("*.bmp"));
    EXPECT_EQ(box()->size(), QSize(24, 10)) << "the picture's size, width raised to 8s";
    EXPECT_EQ(preview().pixel(19, 9), kTextYellow);
    click("saveButton");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.last().toStdString();
    EXPECT_EQ(area().contentType, kPicture);
    EXPECT_EQ(area().colourMode, 3);
    // Yellow is red and green together, so this takes two planes of 24 / 8 * 10 = 30 bytes, 60 in
    // all.
    EXPECT_EQ(area().contentLength, 24 / 4 * 10);
    EXPECT_EQ(decodeBitPlanes(area()), preview());

    // Retyping the size blanks the picture.
    typeSize(24, 12);
    EXPECT_EQ(litPixels(preview()), 0);

    // A file that is not a BMP is refused with a message.
    QFile png(dir.filePath("not.bmp"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    // The file has the signature of a PNG under a .bmp name, so it is the content that gets it
    // refused and not the extension.
    png.write("\x89PNG\r\n\x1a\n");
    png.close();
    files.answer(png.fileName());
    click("pictureButton");
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.last().startsWith(u("只能使用BMP位图文件")));
}

TEST_F(Editor, LineSpacingPanelAndAlignmentsMoveThePreview) {
    newArea(kDirectSign, 64, 64);
    open();
    typeKeys(u("田"));
    // The first row with a lit pixel, searched from the top, or -1 for a blank preview, which then
    // fails the check for row 0.
    const int topRow = [&] {
        const QImage p = preview();
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if ((p.pixel(x, y) & 0xFFFFFF) != 0) return y;
        return -1;
    }();
    EXPECT_EQ(topRow, 0) << "top by default: the band starts at row 0";
    click("lineSpacingButton");
    EXPECT_TRUE(find<QWidget>("lineSpacingPanel")->isVisible());
    find<QSlider>("lineSpacingTrackBar")->setValue(5);
    // The slider and the number field show the same value, so moving one must move the other.
    EXPECT_EQ(find<QSpinBox>("lineSpacingEdit")->value(), 5);
    click("bottomButton");
    const QImage bottom = preview();
    // Row 63 is the last of the 64, so a lit pixel there shows that the text moved right down to
    // the edge.
    bool lastRowLit = false;
    for (int x = 0; x < 64; ++x) lastRowLit |= (bottom.pixel(x, 63) & 0xFFFFFF) != 0;
    EXPECT_TRUE(lastRowLit);
    click("saveButton");
    // Left is 0, bottom is 2 from bit 2, and the line spacing of 5 starts at bit 4: 0 + 8 + 80 =
    // 88.
    EXPECT_EQ(area().layout, 0 | 2 << 2 | 5 << 4);
    click("lineSpacingButton");
    EXPECT_FALSE(find<QWidget>("lineSpacingPanel")->isVisible());
}

// Pictures of the editor in each form, with content, for a person to judge.
TEST_F(Editor, ScreenshotsForReview) {
    // Skipped unless a folder is given, as the pictures are for looking at and most of this test
    // checks nothing by itself.
    if (qEnvironmentVariableIsEmpty("GLOW_SCREENSHOTS"))
        GTEST_SKIP() << "set GLOW_SCREENSHOTS to a folder for the pictures";
    auto shot = [&](const char* name) {
        testing::saveScreenshot(form.get(), QString::fromLatin1(name));
        // Scaled without smoothing, QImage's default, so each dot becomes a sharp square of 4 x 4
        // pixels.
        QImage enlarged = preview().scaled(preview().size() * 4);
        enlarged.save(QDir(qEnvironmentVariable("GLOW_SCREENSHOTS"))
                          .filePath(QString::fromLatin1(name) + "-preview-4x.png"));
    };
    newArea(kDirectSign, 128, 48);
    open();
    typeKeys(u("前方施工请\n慢行绕道ok"));
    // The first line has positions 0 to 4 and the break is 5, so 6 to 12 is the whole second line.
    colourRange(6, 12, "greenButton");
    colourRange(2, 4, "yellowButton");
    click("centreButton");
    click("middleButton");
    click("saveButton");
    EXPECT_EQ(area().colourMode, 3);
    shot("editor-font-text");

    form->hide();
    open();
    choose("typeList", 1);
    // The text of the saved area is still in the box after the change of form, so it is cleared
    // before the new text is typed.
    box()->clear();
    typeSize(192, 64);
    typeKeys(u("道路施工 Road works\n请绕行"));
    colourRange(0, 4, "boldButton");
    colourRange(5, 15, "greenButton");
    colourRange(16, 19, "yellowButton");
    click("lineSpacingButton");
    find<QSlider>("lineSpacingTrackBar")->setValue(12);
    click("saveButton");
    EXPECT_EQ(area().contentType, kDotText);
    shot("editor-dot-matrix");

    QImage bitmap(64, 32, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 32; ++y) {
            // Two discs of radius just under 12 around (16, 14) and (48, 14). They reach down to
            // row 25 and stay clear of each other and of the yellow line in row 30.
            if ((x - 16) * (x - 16) + (y - 14) * (y - 14) < 140) bitmap.setPixel(x, y, kTextRed);
            if ((x - 48) * (x - 48) + (y - 14) * (y - 14) < 140) bitmap.setPixel(x, y, kTextGreen);
            if (y == 30) bitmap.setPixel(x, y, kTextYellow);
        }
    bitmap.convertToFormat(QImage::Format_RGB888).save(dir.filePath("lights.bmp"), "BMP");
    form->hide();
    open();
    choose("typeList", 2);
    files.answer(dir.filePath("lights.bmp"));
    click("pictureButton");
    click("saveButton");
    EXPECT_EQ(area().contentType, kPicture);
    shot("editor-picture");

    choose("typeList", 3);
    shot("editor-clock");
    form->hide();
}

// ---------------------------------------------------------------- from the main window

// The whole application: the area strip's edit button opens the editor on
// the selected area, and a save shows in the main window's frame.
TEST(EditorInTheApplication, EditButtonOpensTheEditorOnTheSelectedArea) {
    testing::ensureApplication();
    sim::Simulator simulator;
    auto controller = simulator.addController({1, 1});
    auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
    ASSERT_TRUE(endpoint);
    QTemporaryDir dir;
    // The settings files are written in GBK, the encoding the application reads them in.
    auto write = [&](const char* name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(text));
    };
    write("area.ini", u("[区域0]\r\n区域号=1\r\n区域名=东区\r\n"));
    write("dev.ini", u("[设备0]\r\n名称=直连\r\n区域号=1\r\n路口号=1\r\n方式=0\r\n模式=0\r\n"
                       "IP地址=127.0.0.1\r\n端口=%1\r\n超时=300\r\n")
                         .arg(endpoint->port));
    testing::MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    testing::FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    DeskApp app(services);
    ASSERT_TRUE(app.start(dir.path()));
    DeskContext& context = app.context();
    context.signs.setScreenSize(0, {64, 32});
    ASSERT_TRUE(context.store.addProgram(0));
    ASSERT_TRUE(context.store.addArea(0, 0));
    app.show();
    // Opening the editor reads the font list over the device's connection, so the test waits until
    // the sign is online. Clicked earlier, the read could fail and leave the lists empty.
    ASSERT_TRUE(testing::eventually([&] { return context.signs.onlineState(0) == 1; }, 3000ms));
    // A modal form would keep edit->click() from returning until it was closed, and the checks
    // below would never run.
    app.editWordForm().setShowsModally(false);

    TMainForm& main = app.mainForm();
    // The tree nests device, program and area, so this is the first area of the first program.
    QTreeWidgetItem* areaNode = main.deviceNode(0)->child(0)->child(0);
    ASSERT_NE(areaNode, nullptr);
    main.tree()->setCurrentItem(areaNode);
    QToolButton* edit = main.toolButton("SpeedButton3");
    ASSERT_TRUE(edit->isEnabled());
    edit->click();
    TEditWordForm& editor = app.editWordForm();
    ASSERT_TRUE(editor.isVisible());
    // The read of the font list shows in the main window's status line.
    EXPECT_EQ(main.statusBar()->currentMessage(),
              ExchangeStatus::outcomeText(u("直连"), u("获取字库列表"), 0));
    auto* fonts = editor.findChild<QComboBox*>("fontList");
    ASSERT_EQ(fonts->count(), 1);
    EXPECT_EQ(fonts->itemText(0), u("宋体")) << "glowsim's preset font";
    auto* box = editor.findChild<QTextEdit*>("textBox");
    box->insertPlainText(u("到了"));
    editor.findChild<QToolButton*>("saveButton")->click();
    // The length is read from the application's own record: the save has gone through to the data
    // that the main window draws from.
    EXPECT_EQ(context.signs.record(0).programs[0].areas[0].contentLength,
              g("\\F宋体\\S16\\C1\\Z004到了\\n").size());
    editor.hide();
}

}  // namespace
}  // namespace glow
