// The markup of text in the controller's fonts, byte for byte in GBK: build,
// parse, the colour-mode rule and the limits.
#include <gtest/gtest.h>

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "core/common/gbk.h"
#include "core/content/markup.h"
#include "core/content/rich_document.h"

namespace glow::markup {
namespace {

// Source text is UTF-8, but the lengths in the markup count GBK bytes: 红色 has six bytes here and
// four after the conversion.
QByteArray g(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}

// A line of runs given as (code, text) pairs.
Line line(std::initializer_list<std::pair<uint8_t, const char*>> runs) {
    // Runs are appended as given, without joining equal colours, so a case can hand build
    // neighbours that it has to merge itself.
    Line l;
    for (auto [code, text] : runs) l.append(Segment{code, g(text)});
    return l;
}

struct BuildCase {
    const char* name;
    QList<Line> lines;
    const char* expected;  // UTF-8, converted to GBK
    uint8_t mode;
};

// Font and size are written once, and only when the first line has text. If that line is empty, no
// later line makes up for it, as EmptyFirstLineHasNoPrefix shows. In the merging case 绿, 色 and x
// have 2 + 2 + 1 bytes and become one segment with "\Z005".
const BuildCase kBuildCases[] = {
    {"TwoRedThenOneGreen",
     {line({{1, "红色"}}), line({{2, "绿"}})},
     "\\F宋体\\S16\\C1\\Z004红色\\n\\C2\\Z002绿\\n",
     3},
    {"EmptyFirstLineHasNoPrefix", {Line{}, line({{1, "AB"}})}, "\\n\\C1\\Z002AB\\n", 1},
    {"ThreeColoursThreeSegments",
     {line({{1, "红"}, {2, "绿"}, {3, "黄"}})},
     "\\F宋体\\S16\\C1\\Z002红\\C2\\Z002绿\\C3\\Z002黄\\n",
     3},
    {"NeighboursOfOneColourShareASegment",
     {line({{2, "绿"}, {2, "色"}, {2, "x"}})},
     "\\F宋体\\S16\\C2\\Z005绿色x\\n",
     2},
    {"OnlyGreen", {line({{2, "全绿"}})}, "\\F宋体\\S16\\C2\\Z004全绿\\n", 2},
    {"AllLinesEmpty", {Line{}, Line{}}, "\\n\\n", 0},
    {"NoLines", {}, "", 0},
};

class Build : public ::testing::TestWithParam<BuildCase> {};

TEST_P(Build, BytesAndColourMode) {
    const BuildCase& c = GetParam();
    const Built built = build(c.lines, g("宋体"), 16);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.bytes, g(c.expected));
    // The mode is taken from the finished bytes, not from the lines, so lines that are all empty
    // give 0: their markup has no colour code.
    EXPECT_EQ(colourMode(built.bytes), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Markup, Build, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Markup, SizeIsTwoDigits) {
    // The font is named "F", so the markup starts with the code "\F" and then that name.
    EXPECT_EQ(build({line({{1, "A"}})}, "F", 8).bytes, QByteArray("\\FF\\S08\\C1\\Z001A\\n"));
}

TEST(Markup, ColourModeIsAPlainSearchOfTheWholeMarkup) {
    struct Case {
        QByteArray markup;
        // 1 stands for red alone, 2 for green alone and 3 for both. Yellow, "C3", counts as both
        // by itself, and 0 means that no colour was found.
        uint8_t mode;
    } cases[] = {
        {"\\C1\\Z001A", 1},
        {"\\C2\\Z001A", 2},
        {"\\C1\\Z001A\\C2\\Z001B", 3},
        {"\\C3\\Z001A", 3},
        {"\\C1\\Z002C3", 3},  // the text itself counts
        {"", 0},
        {"\\n\\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(colourMode(c.markup), c.mode) << c.markup.constData();
}

TEST(Markup, RunsOfCutsAtColourChanges) {
    const QByteArray bytes = g("红A绿");
    // There is one colour code for each byte, not for each character: 红 takes two, A one and 绿
    // two, which makes five. A list with one code per character would cut in the wrong places.
    const Line runs = runsOf(bytes, {1, 1, 1, 2, 2});
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], (Segment{1, g("红A")}));
    EXPECT_EQ(runs[1], (Segment{2, g("绿")}));
}

// ---------------------------------------------------------------- limits

TEST(MarkupLimits, RefusedWithTheLimitNamed) {
    struct Case {
        const char* name;
        QList<Line> lines;
        Limit limit;
        // The index counts from zero while the message counts from one, so 1 reads as 第2行. It is
        // -1 when the limit concerns the markup as a whole and no single line is to blame.
        int line;
        const char* message;
    };
    Line thirtyThree;
    // The colours alternate because neighbours of one colour are merged; 33 runs of the same
    // colour would end up as one segment and pass.
    for (int i = 0; i < 33; ++i) thirtyThree.append(Segment{uint8_t(1 + i % 2), "A"});
    Line thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo.append(Segment{uint8_t(1 + i % 2), "A"});
    // 32 segments of 8 control bytes and 1 byte of text: 288 bytes, allowed.
    const Line longLine{Segment{1, QByteArray(504, 'x')}};  // 8 + 504 = 512 bytes of segments
    // With 8 control bytes this is the longest line allowed. Two of them pass the line limit each,
    // yet together they need 7 + 511 + 2 + 511 + 2 = 1033 bytes, which is how the whole-markup
    // case gets past 1023.
    const Line fullLine{Segment{1, QByteArray(503, 'x')}};  // 511
    // The segment of 1000 bytes also breaks the line limit, but the segment limit is the one
    // reported, so it has to be tested first. Its length would no longer fit the three digits
    // after "\Z".
    const Case cases[] = {
        {"ThirtyThreeSegments",
         {Line{}, thirtyThree},
         Limit::LineSegments,
         1,
         "第2行颜色变化超过32段"},
        {"LineOf512Bytes", {longLine}, Limit::LineBytes, 0, "第1行文字内容超过511字节"},
        {"MarkupOver1023Bytes",
         {fullLine, fullLine},
         Limit::MarkupBytes,
         -1,
         "文字内容超过1023字节"},
        {"SegmentOver999Bytes",
         {Line{Segment{1, QByteArray(1000, 'x')}}},
         Limit::SegmentBytes,
         0,
         "第1行同一颜色的文字超过999字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = build(c.lines, "F", 16);
        EXPECT_EQ(built.exceeded, c.limit);
        EXPECT_EQ(built.line, c.line);
        // No partial markup is handed out with a refusal.
        EXPECT_TRUE(built.bytes.isEmpty());
        EXPECT_TRUE(limitMessage(built).startsWith(QString::fromUtf8(c.message)))
            << limitMessage(built).toStdString();
    }
    // These two sit exactly on the segment and line limits that the cases above exceed by one.
    EXPECT_TRUE(build({thirtyTwo}, "F", 16).ok());
    EXPECT_TRUE(build({fullLine}, "F", 16).ok());
    // Prefix 7 + 511 + 2 + 501 + 2 = 1023 bytes: exactly the limit.
    const Built exactly = build({fullLine, Line{Segment{1, QByteArray(493, 'x')}}}, "F", 16);
    ASSERT_TRUE(exactly.ok());
    EXPECT_EQ(exactly.bytes.size(), 1023);
}

// ---------------------------------------------------------------- parse

TEST(MarkupParse, ReadsWhatBuildWrote) {
    // The last run holds a backslash and an n as plain text. It survives only because parse goes
    // by the length, here four bytes, and doesn't look for a line end inside the run.
    const QList<Line> lines{line({{1, "红色"}, {3, "黄"}}), Line{}, line({{2, "绿\\n"}})};
    const Built built = build(lines, g("黑体"), 24);
    ASSERT_TRUE(built.ok());
    const Parsed parsed = parse(built.bytes);
    EXPECT_EQ(parsed.fontName, g("黑体"));
    EXPECT_EQ(parsed.sizeText, "24");
    EXPECT_FALSE(parsed.stopped);
    EXPECT_FALSE(parsed.badNumber);
    // The lines compare equal because no two neighbours share a colour; build would have merged
    // those, and parse could not split them again.
    EXPECT_EQ(parsed.lines, lines);
}

TEST(MarkupParse, RunBytesAreTakenByTheirLength) {
    // "\n" inside a run, and a GBK character whose second byte is a
    // backslash (0x5C) followed by 'n', stay in their run.
    const QByteArray trail(
        "\x81\x5C"
        "n",
        3);
    // The second run is the bytes 81 5C 6E. From its second byte on it looks just like a line end,
    // so a search for "\n" would cut the character in half and lose the lines after it.
    const QByteArray markup = "\\FF\\S16\\C1\\Z004A\\nB\\C2\\Z003" + trail + "\\n\\C1\\Z001Z\\n";
    const Parsed parsed = parse(markup);
    ASSERT_EQ(parsed.lines.size(), 2);
    EXPECT_EQ(parsed.lines[0], (Line{Segment{1, "A\\nB"}, Segment{2, trail}}));
    EXPECT_EQ(parsed.lines[1], (Line{Segment{1, "Z"}}));
}

TEST(MarkupParse, StopsAtTheFirstMalformedLine) {
    struct Case {
        const char* name;
        QByteArray markup;
        // The number of lines kept from before the bad one; well-formed lines after it are dropped
        // as well. A missing font is an error only when the very first line has text, which
        // matches build: it writes no font after an empty first line.
        int lines;
    } cases[] = {
        {"LaterLineWithoutSegments", "\\FF\\S16\\C1\\Z001A\\nplain\\n\\C1\\Z001B\\n", 1},
        {"FirstLineWithoutFont", "\\C1\\Z001A\\n\\C1\\Z001B\\n", 0},
        {"EmptyLinesBeforeTheBadOneStay", "\\n\\n\\C1\\Z001A\\nbad\\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(c.markup);
        EXPECT_TRUE(parsed.stopped);
        EXPECT_EQ(parsed.lines.size(), c.lines);
    }
}

TEST(MarkupParse, DamagedNumbersAndLengthsStayInBounds) {
    // A length that is not a number ends the parse with that text.
    Parsed parsed = parse("\\FF\\S16\\C1\\Z0x1A\\n");
    ASSERT_TRUE(parsed.badNumber);
    // Three characters are taken for the length whatever they are, so the text reported is "0x1"
    // and not the whole rest of the markup.
    EXPECT_EQ(*parsed.badNumber, "0x1");
    parsed = parse("\\FF\\SAB\\C1\\Z001A\\n");
    ASSERT_TRUE(parsed.badNumber);
    EXPECT_EQ(*parsed.badNumber, "AB");
    // A length past the end takes what is there.
    parsed = parse("\\FF\\S16\\C1\\Z999AB");
    ASSERT_EQ(parsed.lines.size(), 1);
    // The length claims 999 bytes but two are left, and the closing "\n" is missing too. The line
    // still counts, with what there was.
    EXPECT_EQ(parsed.lines[0], (Line{Segment{1, "AB"}}));
    // The content field's zero ends the markup.
    parsed = parse(QByteArray("\\FF\\S16\\C1\\Z001A\\n\0\\C2\\Z001B\\n", 28));
    // The array was made with an explicit length because the plain constructor would itself stop
    // at the zero, and the second segment would never reach parse.
    EXPECT_EQ(parsed.lines.size(), 1);
}

TEST(MarkupParse, PrefixOfTextAndClockMarkups) {
    const Prefix text = prefixOf(g("\\F宋体\\S16\\C1\\Z002AB\\n"));
    EXPECT_TRUE(text.present);
    EXPECT_EQ(text.fontName, g("宋体"));
    EXPECT_EQ(text.sizeText, "16");
    // A clock markup opens with the same font and size codes as a text, so one function serves
    // both. It doesn't need to understand the date codes that follow.
    const Prefix clock = prefixOf(g("\\F黑体\\S24\\C2\\Z000\\DY-\\DL"));
    EXPECT_EQ(clock.fontName, g("黑体"));
    EXPECT_EQ(clock.sizeText, "24");
    // Here the markup begins with an empty line, the one form in which build leaves the font out.
    EXPECT_FALSE(prefixOf("\\n\\C1\\Z001A").present);
}

// ---------------------------------------------------------------- from the box

TEST(MarkupFromDocument, ColourCodesOfTheBoxsCharacters) {
    QTextDocument document;
    QTextCursor cursor(&document);
    // Colour is passed as a character format on each insertion, the way the box stores it, so one
    // block can hold several colours.
    auto put = [&](const char* text, QRgb colour) {
        QTextCharFormat f;
        f.setForeground(QColor::fromRgb(colour));
        cursor.insertText(QString::fromUtf8(text), f);
    };
    put("红", kTextRed);
    put("A", 0xFF0000FF);  // blue is "any other colour": yellow's code
    // A new block in the document becomes a new line of the markup.
    cursor.insertBlock();
    put("绿", kTextGreen);
    const QList<Line> lines = markupLines(document);
    ASSERT_EQ(lines.size(), 2);
    // The two characters share a block but not a colour, so they give two segments of one line.
    EXPECT_EQ(lines[0], (Line{Segment{1, g("红")}, Segment{3, "A"}}));
    EXPECT_EQ(lines[1], (Line{Segment{2, g("绿")}}));
}

}  // namespace
}  // namespace glow::markup
