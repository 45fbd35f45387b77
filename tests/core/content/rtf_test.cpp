// The rich text files of dot-matrix areas: RTF as rich edit controls write
// it read to text and formatting, our own output read back, and damaged
// input refused without harm.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include "core/content/rich_document.h"
#include "core/content/rtf.h"
#include "qt_main.h"

namespace glow::rtf {
namespace {

// Reads RTF bytes into paragraphs and runs, writes them out again, and checks text and formatting
// at both ends. A table of inputs covers the reader, followed by separate tests for paragraph
// settings, for refused input and for broken control words that are tolerated. sample() then
// supplies one document for two round trips: through the bytes alone, and through a QTextDocument
// as well. The source strings are UTF-8, and u() turns them into the QString that the results are
// compared with.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What one run must hold; sizes are in half points as in RTF, so 24 means 12 points.
struct RunExpectation {
    const char* text;
    int halfPoints;
    bool bold, italic, underline;
    int colour;  // 0xRRGGBB, -1 automatic
    const char* family;
};

// When firstRuns is empty, only the text of the paragraphs is checked.
struct ReadCase {
    const char* name;
    QByteArray rtf;
    std::vector<const char*> paragraphs;    // expected text, UTF-8
    std::vector<RunExpectation> firstRuns;  // runs of the first paragraph, when given
};
// GoogleTest calls this to show the case by its name in failure messages.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// What WordPad on a Chinese Windows writes for two coloured lines.
const QByteArray kWordPad =
    "{\\rtf1\\ansi\\ansicpg936\\deff0\\nouicompat\\deflang1033\\deflangfe2052"
    "{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}{\\f1\\fswiss\\fcharset0 Arial;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\qc\\sl-300\\slmult0\\cf1\\b\\f0\\fs24\\lang2052 "
    "\\'ba\\'ec\\'c9\\'ab\\cf2\\b0\\i\\fs36 "
    "\\'c2\\'cc\\par\r\n"
    "\\pard\\cf0\\i0\\ul\\f1\\fs18 Road 1\\ulnone\\par\r\n}\r\n\0";

const ReadCase kReadCases[] = {
    {"WordPadChinese",
     kWordPad,
     {"红色绿", "Road 1"},
     {{"红色", 24, true, false, false, 0xFF0000, "宋体"},
      {"绿", 36, false, true, false, 0x008000, "宋体"}}},
    {"UnicodeWithFallbackSkipped",
     "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\uc1\\u32418?\\u-25999?\\uc2 \\u32511\\'c2\\'cc!\\par}",
     {"红驱绿!"},
     {}},
    {"NestedGroupsRestoreFormatting",
     "{\\rtf1{\\fonttbl{\\f0 A;}}\\f0\\fs20 a{\\b b{\\i c}d}e\\par}",
     {"abcde"},
     {{"a", 20, false, false, false, -1, "A"},
      {"b", 20, true, false, false, -1, "A"},
      {"c", 20, true, true, false, -1, "A"},
      {"d", 20, true, false, false, -1, "A"},
      {"e", 20, false, false, false, -1, "A"}}},
    {"UnknownDestinationsAndWordsSkipped",
     "{\\rtf1{\\*\\unknowndest secret {nested} text}{\\info{\\title T}}\\unknownword12 A"
     "{\\*\\shppict{\\pict\\pngblip 89504e47}}B\\par}",
     {"AB"},
     {}},
    {"EscapedCharactersAndTabs",
     "{\\rtf1 \\{x\\}\\\\\\tab y\\line z\\par}",
     {"{x}\\\ty\u2028z"},
     {}},
    {"TextAfterTheLastParIsAParagraph", "{\\rtf1 one\\par two}", {"one", "two"}, {}},
    {"EmptyParagraphsKept", "{\\rtf1 \\par\\par x\\par}", {"", "", "x"}, {}},
    {"BigFiveByCharset",
     "{\\rtf1{\\fonttbl{\\f0\\fcharset136 X;}}\\f0 \\'a4\\'a4\\par}",
     {"中"},
     {}},
};

class ReadFixtures : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFixtures, TextAndFormatting) {
    const ReadCase& c = GetParam();
    const ReadResult result = read(c.rtf);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // The count is asserted first because the loop below indexes the result by the expected
    // paragraphs.
    ASSERT_EQ(result.document.paragraphs.size(), qsizetype(c.paragraphs.size()));
    for (size_t i = 0; i < c.paragraphs.size(); ++i)
        EXPECT_EQ(result.document.paragraphs[qsizetype(i)].text(), u(c.paragraphs[i])) << i;
    if (c.firstRuns.empty()) return;
    const auto& runs = result.document.paragraphs[0].runs;
    // The exact count also shows that neighbouring characters of one format are joined: the four
    // \' bytes of 红色 make one run.
    ASSERT_EQ(runs.size(), qsizetype(c.firstRuns.size()));
    for (size_t i = 0; i < c.firstRuns.size(); ++i) {
        SCOPED_TRACE(i);
        const RunExpectation& e = c.firstRuns[i];
        const CharFormat& f = runs[qsizetype(i)].format;
        EXPECT_EQ(runs[qsizetype(i)].text, u(e.text));
        EXPECT_EQ(f.halfPoints, e.halfPoints);
        EXPECT_EQ(f.bold, e.bold);
        EXPECT_EQ(f.italic, e.italic);
        EXPECT_EQ(f.underline, e.underline);
        // An expected colour of -1 means that the run must have no colour of its own, and then the
        // value is not compared.
        EXPECT_EQ(f.hasColour, e.colour >= 0);
        if (e.colour >= 0) {
            EXPECT_EQ(f.colour, uint32_t(e.colour));
        }
        EXPECT_EQ(f.family, u(e.family));
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rtf, ReadFixtures, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rtf, ParagraphAlignmentAndLineSpacing) {
    const ReadResult result = read(kWordPad);
    ASSERT_TRUE(result.ok);
    const Paragraph& first = result.document.paragraphs[0];
    EXPECT_EQ(first.align, Align::Centre);
    // A negative \sl asks for an exact line height, so \sl-300 is read as 300 twips, or 15 points.
    EXPECT_EQ(first.spacing, Spacing::Exact);
    EXPECT_EQ(first.spacingTwips, 300);
    // \pard resets paragraph settings but not character formatting, which is why the second line
    // of the input turns colour and italic off itself.
    const Paragraph& second = result.document.paragraphs[1];
    EXPECT_EQ(second.align, Align::Left) << "\\pard resets it";
    EXPECT_EQ(second.spacing, Spacing::Single);
    EXPECT_TRUE(second.runs[0].format.underline);
    EXPECT_FALSE(second.runs[0].format.hasColour) << "\\cf0 is automatic";
    EXPECT_EQ(second.runs[0].format.family, u("Arial"));
}

TEST(Rtf, DamagedInputRefused) {
    // TooDeep has matching braces, so only its nesting of more than 300 groups can get it refused.
    // TooBig has a body that fills the limit by itself, and the few bytes around it go over.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"NotRtf", "plain text"},
        {"Empty", ""},
        {"CutShort", "{\\rtf1 {\\b abc"},
        {"TooDeep", "{\\rtf1 " + QByteArray(300, '{') + "x" + QByteArray(300, '}') + "}"},
        {"TooBig", "{\\rtf1 " + QByteArray(kMaxInputBytes, 'x') + "}"},
    };
    // A refusal must also carry a message, not just a false flag.
    for (const Case& c : cases) {
        const ReadResult result = read(c.bytes);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(result.error.isEmpty()) << c.name;
    }
    // A closing brace after the document is the end of it: what follows is ignored.
    EXPECT_TRUE(read("{\\rtf1 x\\par}\r\n\0garbage").ok);
}

TEST(Rtf, BrokenEscapesAndHugeNumbersStayInBounds) {
    // The bad escape \'zz leaves "zz" as text, and \'4, cut off by the next backslash, leaves
    // nothing. The space after each control word is its delimiter and no text. \bin3 skips the
    // three raw bytes "xyz", so only "c" of the last word remains and the text is "zzabc".
    const ReadResult result = read("{\\rtf1 \\'zz\\'4\\fs99999999999999 a\\cf999 b\\bin3 xyzc}");
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.document.text(), u("zzabc"));
    // The oversized \fs number ends at a fixed upper limit instead of overflowing.
    EXPECT_EQ(result.document.paragraphs[0].runs.back().format.halfPoints, 3276);
}

// ---------------------------------------------------------------- writing

Document sample() {
    // Three paragraphs that are easy to lose or change in writing: one with two formats and
    // characters that need escaping, an empty one, and one that starts with a space.
    Document d;
    Paragraph p;
    p.align = Align::Right;
    p.spacing = Spacing::Exact;
    p.spacingTwips = 200;
    CharFormat red;
    red.family = u("宋体");
    red.halfPoints = 18;
    red.bold = true;
    red.hasColour = true;
    red.colour = 0xFF0000;
    // The copy keeps hasColour set, so a new colour value is enough.
    CharFormat green = red;
    green.bold = false;
    green.italic = true;
    green.underline = true;
    green.colour = 0x008000;
    green.family = u("Noto Sans CJK SC");
    green.halfPoints = 48;
    p.runs = {{u("前方{施工}\\"), red}, {u("慢行 ok\t😀"), green}};
    d.paragraphs.append(p);
    d.paragraphs.append(Paragraph{});
    Paragraph third;
    // A space right after a control word is taken as its delimiter, so a writer that forgot this
    // would lose the first character.
    third.runs = {{u(" leading space"), red}};
    d.paragraphs.append(third);
    return d;
}

TEST(Rtf, OurOutputReadsBack) {
    const Document written = sample();
    const QByteArray bytes = write(written);
    EXPECT_TRUE(bytes.startsWith("{\\rtf1\\ansi\\ansicpg936"));
    EXPECT_TRUE(bytes.contains("\\fcharset134 \\'cb\\'ce\\'cc\\'e5;")) << "宋体 in GBK";
    // The sign marks the spacing as exact; a positive value would mean "at least" 200 twips.
    EXPECT_TRUE(bytes.contains("\\sl-200\\slmult0"));
    for (char c : bytes) EXPECT_TRUE(uint8_t(c) < 0x80) << "7-bit text";

    const ReadResult back = read(bytes);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    ASSERT_EQ(back.document.paragraphs.size(), 3);
    const Paragraph& p = back.document.paragraphs[0];
    EXPECT_EQ(p.align, Align::Right);
    EXPECT_EQ(p.spacing, Spacing::Exact);
    EXPECT_EQ(p.spacingTwips, 200);
    ASSERT_EQ(p.runs.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.runs[i].text, written.paragraphs[0].runs[i].text);
        CharFormat expected = written.paragraphs[0].runs[i].format;
        // This compares the whole format, family name included, where the table tests above go
        // field by field.
        EXPECT_EQ(p.runs[i].format, expected) << i;
    }
    EXPECT_TRUE(back.document.paragraphs[1].runs.isEmpty());
    EXPECT_EQ(back.document.paragraphs[2].text(), u(" leading space"));
}

TEST(Rtf, BoxRoundTripThroughTheFile) {
    // The editor's box to a file and back: text, colours, sizes, styles,
    // alignment and exact spacing survive.
    glow::testing::ensureApplication();  // fonts need the application
    QTextDocument box;
    // The box is filled from the sample first, so what is compared later is one QTextDocument with
    // another after a full trip.
    fromRtf(sample(), box);
    QTextDocument again;
    // The variable hides the function of the same name from here on, so the call needs the rtf::
    // prefix.
    const ReadResult read = rtf::read(write(toRtf(box)));
    ASSERT_TRUE(read.ok);
    fromRtf(read.document, again);
    ASSERT_EQ(again.blockCount(), box.blockCount());
    EXPECT_EQ(again.toPlainText(), box.toPlainText());
    const QTextBlock first = again.firstBlock();
    EXPECT_TRUE(first.blockFormat().alignment() & Qt::AlignRight);
    EXPECT_EQ(first.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
    // 200 twips are 200 * 96 / 1440 = 13.33 pixels; the tolerance allows for rounding on the way
    // through twips.
    EXPECT_NEAR(first.blockFormat().lineHeight(), 200 * 96.0 / 1440.0, 0.01);
    QList<QTextCharFormat> formats;
    // Fragments split where the character format changes, so two of them match the two runs of the
    // sample.
    for (auto it = first.begin(); !it.atEnd(); ++it) formats << it.fragment().charFormat();
    ASSERT_EQ(formats.size(), 2);
    const QTextCharFormat green = formats[1];
    EXPECT_EQ(textColour(first.begin().fragment().charFormat()), kTextRed);
    EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(textColour(green), kTextGreen);
    // 48 half points are 24 points.
    EXPECT_DOUBLE_EQ(green.fontPointSize(), 24);
    EXPECT_TRUE(green.fontItalic());
    EXPECT_TRUE(green.fontUnderline());
}

}  // namespace
}  // namespace glow::rtf
