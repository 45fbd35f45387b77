// Area pictures: the controller-font renderer's cells, colours and lines,
// the vertical band rule, the dot-matrix renderer, and previews rebuilt from
// records (text areas through the program store).
#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include "core/common/gbk.h"
#include "core/content/renderers.h"
#include "core/content/rich_document.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "qt_main.h"

namespace glow {
namespace {

using markup::Line;
using markup::Segment;

// Draws area pictures into images and checks them by their lit pixels, mostly through the box
// around the pixels of one colour, so that the results do not hang on the exact glyphs of an
// installed font. The first tests call the two text renderers and the band alignment directly. The
// later ones write an area into a sign table and let the program store, or the content renderer
// itself, produce the picture from that record. Black, as opaque RGB32, counts as unlit
// throughout.
const QRgb kBlack = 0xFF000000;

// Segments and font names hold GBK bytes, in which a Chinese character takes two bytes; the
// renderer's cell widths follow from that byte count.
QByteArray g(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}

class Pictures : public ::testing::Test {
protected:
    // Qt needs its application object before fonts can be used, so it is set up before each test
    // draws.
    void SetUp() override { testing::ensureApplication(); }

    // Every pixel is black, red, green or yellow.
    static void expectOnlyLedColours(const QImage& picture) {
        // ASSERT leaves only this helper at the first wrong pixel, which spares a flood of
        // messages; the calling test goes on.
        const QSet<QRgb> allowed{kBlack, kTextRed, kTextGreen, kTextYellow};
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ASSERT_TRUE(allowed.contains(picture.pixel(x, y)))
                    << x << "," << y << " " << std::hex << picture.pixel(x, y);
    }
    // The lit box of the pixels of one colour (or any lit pixel): left, top,
    // right, bottom inclusive; all -1 when nothing is lit.
    static QRect litBox(const QImage& picture, QRgb colour = 0) {
        // The starting values lie beyond any pixel, so the first lit one sets all four edges, and
        // a right edge still at -1 means that nothing was lit.
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                // A colour of 0 stands for any lit pixel; it cannot clash with a real one, since
                // pixels of these pictures have alpha 0xFF.
                if (p == kBlack || (colour && p != colour)) continue;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        // A null QRect has its right and bottom edges at -1, so a test of an upper bound alone
        // would pass on a black picture. That is why callers check isNull() as well.
        if (right < 0) return QRect();
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }
};

TEST_F(Pictures, ControllerFontCellsColoursAndLines) {
    // Line 0: two red Chinese characters (cells 0-15, 16-31), one green
    // ASCII character (cell 32-39). Line 1: one yellow character.
    const QList<Line> lines{Line{Segment{1, g("中国")}, Segment{2, "H"}},
                            Line{Segment{3, g("田")}}};
    const QImage picture =
        renderControllerFont(lines, {g("宋体"), 16}, {2, 0, kNoVertical}, QSize(64, 40));
    ASSERT_EQ(picture.size(), QSize(64, 40));
    expectOnlyLedColours(picture);
    // Line 0 lies in rows 2..17, line 1 in rows 20..35 (size 16 + spacing 2).
    const QRect red = litBox(picture, kTextRed);
    const QRect green = litBox(picture, kTextGreen);
    const QRect yellow = litBox(picture, kTextYellow);
    ASSERT_FALSE(red.isNull());
    ASSERT_FALSE(green.isNull());
    ASSERT_FALSE(yellow.isNull());
    // A glyph's ink may be smaller than its cell, so the edges are checked as bounds and not as
    // exact columns or rows.
    EXPECT_GE(red.left(), 0);
    EXPECT_LE(red.right(), 31);
    EXPECT_GE(red.top(), 2);
    EXPECT_LE(red.bottom(), 17);
    EXPECT_GE(green.left(), 32) << "the ASCII character's cell is 8 wide after 32";
    EXPECT_LE(green.right(), 39);
    EXPECT_GE(yellow.top(), 20);
    EXPECT_LE(yellow.bottom(), 35);
    EXPECT_LE(yellow.right(), 15);
    // The box of any colour must end where the widest of the three ends, so no stray lit pixel
    // lies further right.
    EXPECT_EQ(litBox(picture).right(), std::max({red.right(), green.right(), yellow.right()}));
}

TEST_F(Pictures, ControllerFontHorizontalAlignmentByLineWidth) {
    // A line of 2 bytes at size 16 is 16 pixels wide: left at 0, centre at
    // (40 - 16) / 2 = 12, right at 24; a narrow area centres a wide line at
    // a negative x, truncated toward zero.
    struct Case {
        int horizontal;
        int from, to;  // the columns the line's cells cover
    } cases[] = {{0, 0, 15}, {1, 12, 27}, {2, 24, 39}};
    for (const Case& c : cases) {
        const QImage picture = renderControllerFont({Line{Segment{1, g("田")}}}, {g("宋体"), 16},
                                                    {0, c.horizontal, kNoVertical}, QSize(40, 16));
        const QRect lit = litBox(picture);
        ASSERT_FALSE(lit.isNull()) << c.horizontal;
        // For right alignment the cells start at 40 - 16 = 24 and end at column 39, the last one
        // of the picture.
        EXPECT_GE(lit.left(), c.from) << c.horizontal;
        EXPECT_LE(lit.right(), c.to) << c.horizontal;
    }
}

TEST_F(Pictures, GlyphsNarrowedToTheirCells) {
    // "W" is wider than half the size in most fonts: it stays in its 8 pixels.
    const QImage picture = renderControllerFont({Line{Segment{2, "WW"}}}, {"NoSuchFont", 16},
                                                {0, 0, kNoVertical}, QSize(32, 16));
    expectOnlyLedColours(picture);
    // Two ASCII characters at size 16 take 2 * 8 = 16 pixels, so column 15 is the last that may be
    // lit.
    EXPECT_LE(litBox(picture).right(), 15);
    // The bound above also holds for a black picture, so this makes sure that something was drawn.
    EXPECT_FALSE(litBox(picture).isNull());
}

TEST_F(Pictures, UnknownControllerFontDrawsInAChineseFont) {
    // The name is no ordinary font family, yet a family to draw with must still come back.
    EXPECT_FALSE(drawingFamily(g("控制卡字库")).isEmpty());
    const QImage picture = renderControllerFont({Line{Segment{1, g("路")}}}, {g("控制卡字库"), 16},
                                                {0, 0, kNoVertical}, QSize(16, 16));
    EXPECT_FALSE(litBox(picture).isNull()) << "a Chinese glyph, not an empty box";
}

TEST_F(Pictures, BandRule) {
    // A lit band in rows 3..5 of a 4 x 10 picture.
    QImage picture = blackPicture(4, 10);
    // The band is 3 rows high and one pixel wide at x = 1, so a shift to the side would show as
    // well.
    for (int y = 3; y <= 5; ++y) picture.setPixel(1, y, kTextRed);
    struct Case {
        int vertical;
        int top;
    } cases[] = {{kVerticalTop, 0}, {kVerticalMiddle, 10 / 2 - 3 / 2}, {kVerticalBottom, 7}};
    // The middle case halves both heights before subtracting: 10 / 2 - 3 / 2 = 5 - 1 = 4, where
    // (10 - 3) / 2 would give 3. The bottom case starts at 10 - 3 = 7.
    for (const Case& c : cases) {
        const QImage aligned = alignBand(picture, c.vertical);
        EXPECT_EQ(litBox(aligned), QRect(1, c.top, 1, 3)) << c.vertical;
    }
    EXPECT_EQ(alignBand(picture, 3), picture) << "other values leave it";
    EXPECT_EQ(alignBand(picture, kNoVertical), picture);
    // No lit pixel: a band of one (black) row; the picture stays black.
    const QImage dark = alignBand(blackPicture(4, 10), kVerticalBottom);
    EXPECT_EQ(dark.size(), QSize(4, 10));
    EXPECT_TRUE(litBox(dark).isNull());
}

TEST_F(Pictures, ControllerFontVerticalAlignment) {
    const QList<Line> lines{Line{Segment{1, g("田")}}};
    const QImage top =
        renderControllerFont(lines, {g("宋体"), 16}, {0, 0, kVerticalTop}, QSize(16, 48));
    const QImage bottom =
        renderControllerFont(lines, {g("宋体"), 16}, {0, 0, kVerticalBottom}, QSize(16, 48));
    // The band rule works on lit rows and not on cells, so the ink itself touches row 0 or row 47,
    // whatever gap the font leaves in its cell.
    EXPECT_EQ(litBox(top).top(), 0);
    EXPECT_EQ(litBox(bottom).bottom(), 47);
    // Equal heights show that moving the band cut off none of its rows.
    EXPECT_EQ(litBox(top).height(), litBox(bottom).height());
}

TEST_F(Pictures, DotMatrixExactColoursStylesAndBand) {
    QTextDocument document;
    // A QTextDocument has a margin by default, which would shift the text away from the edges.
    document.setDocumentMargin(0);
    QTextCursor cursor(&document);
    QTextCharFormat red;
    red.setFontPointSize(12);
    red.setForeground(QColor::fromRgb(kTextRed));
    red.setFontWeight(QFont::Bold);
    cursor.insertText(QString::fromUtf8("前方"), red);
    // Copying red keeps the size; weight and colour must be set again, or the green run would stay
    // bold and red.
    QTextCharFormat green = red;
    green.setForeground(QColor::fromRgb(kTextGreen));
    green.setFontUnderline(true);
    green.setFontWeight(QFont::Normal);
    cursor.insertText(QString::fromUtf8("施工"), green);
    cursor.insertBlock();
    QTextCharFormat yellow = red;
    yellow.setForeground(QColor::fromRgb(kTextYellow));
    yellow.setFontItalic(true);
    cursor.insertText(QString::fromUtf8("慢行"), yellow);

    const QImage top = renderDotMatrix(document, QSize(96, 64), kVerticalTop);
    ASSERT_EQ(top.size(), QSize(96, 64));
    // Smoothed glyph edges would bring in mixed colours, so this also proves that the text is
    // drawn without them.
    expectOnlyLedColours(top);
    EXPECT_FALSE(litBox(top, kTextRed).isNull());
    EXPECT_FALSE(litBox(top, kTextGreen).isNull());
    EXPECT_FALSE(litBox(top, kTextYellow).isNull());
    EXPECT_EQ(litBox(top).top(), 0);
    // The 2 leaves room for a slight overlap where the runs meet: the last red column may reach
    // one past the first green one.
    EXPECT_LT(litBox(top, kTextRed).right(), litBox(top, kTextGreen).left() + 2);
    EXPECT_GT(litBox(top, kTextYellow).top(), litBox(top, kTextRed).top());
    const QImage bottom = renderDotMatrix(document, QSize(96, 64), kVerticalBottom);
    EXPECT_EQ(litBox(bottom).bottom(), 63);
}

TEST_F(Pictures, DotMatrixExactLineSpacing) {
    QTextDocument document;
    document.setDocumentMargin(0);
    QTextCursor cursor(&document);
    QTextCharFormat f;
    f.setFontPointSize(9);
    f.setForeground(QColor::fromRgb(kTextRed));
    cursor.insertText("I", f);
    cursor.insertBlock();
    cursor.insertText("I", f);
    // Both lines hold the same letter in the same format, so the distance between the bottoms of
    // their ink is the line pitch in pixels.
    auto gapOf = [&](int points) {
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        QTextBlockFormat b;
        b.setLineHeight(twipsToPixels(points * 20), QTextBlockFormat::FixedHeight);
        // Merging over the whole document changes the line height of both blocks and keeps their
        // other formatting, so a second call replaces the first value.
        all.mergeBlockFormat(b);
        const QImage picture = renderDotMatrix(document, QSize(32, 128), kNoVertical);
        // The top 20 rows are one whole line at 15 points. At 12 points they also take in the
        // first 4 rows of the second line, where its letter must not have ink yet. With
        // kNoVertical the lines stay where the document puts them, which this fixed cut relies on.
        const QRect first = litBox(picture.copy(0, 0, 32, 20));
        const QRect all2 = litBox(picture);
        return all2.bottom() - first.bottom();
    };
    // 15 points a line is 20 pixels at 96 dpi; 12 points 16 pixels.
    EXPECT_EQ(gapOf(15), 20);
    EXPECT_EQ(gapOf(12), 16);
}

// ---------------------------------------------------------------- records

class Rebuild : public Pictures {
protected:
    // Gives sign 3 a single program with a single text area and returns a reference into the sign
    // table, so a test can go on changing the stored record. The markup must fit into the content
    // array, as its size is not checked here.
    AreaRecord& textArea(const QByteArray& markupBytes, uint8_t layout, int w, int h) {
        SignRecord& record = signs.edit(3);
        record.programCount = 1;
        record.programs[0].areaCount = 1;
        AreaRecord& area = record.programs[0].areas[0];
        // This comes first because it fills in a new area's defaults; the type, layout and content
        // set below have to win over them.
        makeNewArea(area, 0, uint16_t(w), uint16_t(h));
        area.contentType = kFontText;
        area.layout = layout;
        std::memcpy(area.content, markupBytes.constData(), size_t(markupBytes.size()));
        area.contentLength = uint16_t(markupBytes.size());
        return area;
    }
    QTemporaryDir dir;
    SignTable signs;
    testing::MessageRecorder messages;
    ContentPreviewRenderer renderer;
    // Members are built in the order of their declaration, so the table, folder and renderer must
    // stand above the store that is constructed from them.
    CPro store{signs, dir.path(), renderer};
};

TEST_F(Rebuild, TextAreaDrawnFromItsMarkupAndLayout) {
    // Centred horizontally (1), bottom (2 << 2), spacing 1 (1 << 4).
    const QByteArray m = g("\\F宋体\\S16\\C2\\Z002田\\n");
    // The layout byte is 1 + 8 + 16 = 25. It must decode to the spacing 1, horizontal 1 and bottom
    // used for the expected picture below.
    textArea(m, uint8_t(1 | 2 << 2 | 1 << 4), 48, 32);
    // The picture goes through a file: the store renders the area and saves it, and the test loads
    // it again from shapePath().
    ASSERT_TRUE(store.rebuildPreview(3, 0, 0));
    const QImage preview(store.shapePath(3, 0, 0));
    ASSERT_EQ(preview.size(), QSize(48, 32));
    const QImage expected = renderControllerFont({Line{Segment{2, g("田")}}}, {g("宋体"), 16},
                                                 {1, 1, kVerticalBottom}, QSize(48, 32));
    // An image loaded from a file may have another pixel format, which would make the comparison
    // fail even with equal colours.
    EXPECT_EQ(preview.convertToFormat(QImage::Format_RGB32), expected);
    // Two black pictures would be equal too, so the expected one must have green pixels.
    EXPECT_FALSE(litBox(expected, kTextGreen).isNull());
    EXPECT_EQ(litBox(expected).bottom(), 31);
}

TEST_F(Rebuild, EmptyOrUnreadableMarkupDrawsNothing) {
    textArea(QByteArray(), 0, 48, 32);
    EXPECT_TRUE(renderer.render(signs.record(3).programs[0].areas[0], {3, 0, 0}).isNull());
    // The size after \S is not a number, so the markup cannot be read; the answer is a null image,
    // just as for no markup.
    textArea("\\FF\\Sxx\\C1\\Z001A\\n", 0, 48, 32);
    EXPECT_TRUE(renderer.render(signs.record(3).programs[0].areas[0], {3, 0, 0}).isNull());
}

TEST_F(Rebuild, PlanesDecodedAndClockRendererPluggedIn) {
    AreaRecord& area = textArea(QByteArray(), 0, 16, 1);
    area.contentType = kPicture;
    area.colourMode = kRedGreen;
    // A row of 16 pixels takes 2 bytes in a plane, so bytes 0 and 1 are the first plane and byte 2
    // starts the second. Its top bit is the leftmost pixel.
    area.content[2] = 0x80;  // plane 2 only: green
    const QImage picture = renderer.render(area, {3, 0, 0});
    EXPECT_EQ(picture.pixel(0, 0), kTextGreen);

    area.contentType = kClock;
    EXPECT_EQ(renderer.render(area, {3, 0, 0}).size(), QSize(16, 1)) << "black until plugged";
    renderer.setClockRenderer(
        [](const AreaRecord&, const AreaPlace& place) { return blackPicture(place.area + 5, 2); });
    // Area 4 gives a width of 4 + 5 = 9, which shows that the callback receives the place and that
    // its picture comes back without being fitted to the 16 x 1 area.
    EXPECT_EQ(renderer.render(area, {3, 0, 4}).size(), QSize(9, 2));
}

}  // namespace
}  // namespace glow
