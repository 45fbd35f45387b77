// glowctl's area content commands as a script runs them: set-text,
// set-picture, show and render, checked against the area editor's logic.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "core/common/gbk.h"
#include "core/content/renderers.h"
#include "core/content/rich_document.h"
#include "glowctl_process.h"
#include "core/programs/tree_rules.h"

namespace glow {
namespace {

using GlowctlAreas = GlowctlProcess;

// ---------------------------------------------------------------- content

TEST_F(GlowctlAreas, SetTextThenShowAndRenderAsTheEditorWould) {
    // The two areas are given as x, y, width and height: area 0 covers x 0 to 31, and area 1, the
    // one under test, starts at x 32 and is 64 wide. The centring check further down relies on
    // that 64.
    prepare({{{0, 0, 32, 32}, {32, 0, 64, 32}}});
    CtlRun r = run({"area", "set-text", "甲", "0", "1", "前方{green}施工", "{yellow}慢行",
                    "--align", "centre", "--spacing", "1"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // A colour tag in the text starts a new run with its own \C and \Z codes, while the font and
    // size appear once at the front. Both lines end in \n, the last one too.
    const QByteArray markup = g("\\F宋体\\S16\\C1\\Z004前方\\C2\\Z004施工\\n\\C3\\Z004慢行\\n");
    const AreaRecord area = storedArea(0, 1);
    EXPECT_EQ(area.contentType, kFontText);
    // The stored number counts from 1, so area index 1 on the command line is number 2 in the
    // record.
    EXPECT_EQ(area.number, 2);
    EXPECT_EQ(content(area), markup);
    // A zero byte follows the markup but is not counted: contentLength, checked below, is the
    // markup's size alone.
    EXPECT_EQ(area.content[markup.size()], 0);
    EXPECT_EQ(area.colourMode, 3);
    // Two settings share this byte: 1 and 1 << 4 give 17. The JSON below reads them back
    // separately as horizontal and lineSpacing.
    EXPECT_EQ(area.layout, 1 | 1 << 4);
    EXPECT_EQ(content(storedArea(0, 0)), QByteArray()) << "the other area untouched";

    const QJsonObject shown = run({"--json", "area", "show", "甲", "0", "1"}).json();
    EXPECT_EQ(shown["type"].toInt(), 1);
    EXPECT_EQ(shown["typeName"].toString(), QStringLiteral("字库形式"));
    EXPECT_EQ(shown["markup"].toString(), fromGbk(markup));
    EXPECT_EQ(shown["colourMode"].toInt(), 3);
    EXPECT_EQ(shown["contentLength"].toInt(), markup.size());
    EXPECT_EQ(shown["x"].toInt(), 32);
    EXPECT_EQ(shown["horizontal"].toInt(), 1);
    EXPECT_EQ(shown["lineSpacing"].toInt(), 1);
    const CtlRun text = run({"area", "show", "甲", "0", "1"});
    EXPECT_TRUE(text.out.contains("markup: " + fromGbk(markup))) << text.out.toStdString();

    // The picture is the editor's, both rendered now and saved as the preview.
    const QImage expected = renderTextArea(area);
    // A null expected image would compare equal to an image that failed to load, so the
    // comparisons below would pass without any picture. This stops the test first.
    ASSERT_FALSE(expected.isNull());
    const QString png = dir.filePath("area.png");
    r = run({"area", "render", "甲", "0", "1", "--png", png});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // QImage equality includes the pixel format, and a PNG may load in another one, so the loaded
    // image is converted before comparing.
    EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32), expected);
    EXPECT_EQ(QImage(shapePath(0, 1)).convertToFormat(QImage::Format_RGB32), expected);
    // The second line, 32 pixels wide, is centred from x 16 below the first
    // at 1 + 16 + 1.
    int yellow = 0, aside = 0;
    for (int y = 18; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool lit = expected.pixel(x, y) != qRgb(0, 0, 0);
            yellow += lit && expected.pixel(x, y) == kTextYellow;
            // The 32 pixel line in a 64 pixel area leaves (64 - 32) / 2 = 16 columns free on
            // either side, so lit pixels may only lie in x 16 to 47.
            aside += lit && (x < 16 || x >= 48);
        }
    // This keeps the next check meaningful: with nothing drawn in these rows, aside would be 0 as
    // well.
    EXPECT_GT(yellow, 0);
    EXPECT_EQ(aside, 0);

    // A program list file opened again redraws the text areas' previews.
    ASSERT_EQ(run({"list-file", "save", "甲", dir.filePath("set")}).code, 0);
    // The preview has to be gone before the list file is opened, or the old picture would satisfy
    // the comparison without a redraw.
    ASSERT_TRUE(QFile::remove(shapePath(0, 1)));
    ASSERT_EQ(run({"list-file", "open", "甲", dir.filePath("set.dat")}).code, 0);
    EXPECT_EQ(QImage(shapePath(0, 1)).convertToFormat(QImage::Format_RGB32), expected);
}

TEST_F(GlowctlAreas, TextFromAFileKeepsTheAreasFontAndBraces) {
    prepare({{{0, 0, 96, 32}}});
    ASSERT_EQ(run({"area", "set-text", "甲", "0", "0", "X", "--font", "黑体", "--size", "24"}).code,
              0);
    // UTF-8 with a byte order mark, CR LF, an empty line and a last line end.
    const QString path = dir.filePath("lines.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // "{{" stands for one literal brace, so "{{1}" becomes {1}. {GREEN} is accepted in capitals,
    // and {b}, which names no colour, stays as text. The three CR LF pairs give exactly three \n
    // in the markup, with no fourth line after the last.
    file.write("\xEF\xBB\xBF{{1}\r\n\r\n{GREEN}{b}\r\n");
    file.close();
    CtlRun r = run({"--json", "area", "set-text", "甲", "0", "0", "--file", path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray markup = g("\\F黑体\\S24\\C1\\Z003{1}\\n\\n\\C2\\Z003{b}\\n");
    EXPECT_EQ(content(storedArea(0, 0)), markup);
    EXPECT_EQ(r.json()["markup"].toString(), fromGbk(markup));
    // Only colours 1 and 2 occur here, yet the mode is 3: it combines the colours used, 1 | 2.
    EXPECT_EQ(r.json()["colourMode"].toInt(), 3);
}

TEST_F(GlowctlAreas, RefusalsAreTheEditorsAndChangeNothing) {
    prepare({{{0, 0, 96, 32}}});
    const QString bmp = dir.filePath("big.bmp");
    // One plane of this size needs 1024 / 8 * 72 = 9216 bytes, more than the 8192 an area's
    // content holds.
    QImage big(1024, 72, QImage::Format_RGB888);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(bmp, "BMP"));
    const QString notBmp = dir.filePath("note.txt");
    QFile note(notBmp);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("not a picture");
    note.close();
    const QString bad = dir.filePath("bad.txt");
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    // The bytes C0 and C1 can never occur in valid UTF-8, so decoding must fail at the very start
    // of the file.
    badFile.write("\xC0\xC1 not UTF-8\n");
    badFile.close();

    const QByteArray before = setDat();
    // In this table code 2 goes with a missing option, and code 1 with a value, file or name that
    // is refused. The message need only occur somewhere in the error output.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        QString message;
    } cases[] = {
        {"LineTooLong",
         {"set-text", "甲", "0", "0", QString(300, QChar(0x4E2D))},
         1,
         "第1行文字内容超过511字节"},
        {"WidthNotMultipleOf8",
         {"set-text", "甲", "0", "0", "A", "--width", "60"},
         1,
         "节目宽必须为8的倍数"},
        {"OnePlaneTooBig",
         {"set-text", "甲", "0", "0", "A", "--width", "1024", "--height", "72"},
         1,
         "区域宽高不能大于系统定义"},
        {"FontSize",
         {"set-text", "甲", "0", "0", "A", "--size", "100"},
         1,
         "字库大小必须在1到99之间"},
        {"OutsideGbk",
         {"set-text", "甲", "0", "0", QString::fromUcs4(U"A\U0001F600")},
         1,
         "U+1F600"},
        {"NotUtf8", {"set-text", "甲", "0", "0", "--file", bad}, 1, "is not UTF-8 text"},
        {"NoText", {"set-text", "甲", "0", "0"}, 2, "--file"},
        {"NoSuchArea", {"set-text", "甲", "0", "1", "A"}, 1, "program 0 has no area 1"},
        {"NoSuchSign", {"show", "乙", "0", "0"}, 1, "no device named"},
        {"PictureTooBig", {"set-picture", "甲", "0", "0", bmp}, 1, "区域宽高不能大于系统定义"},
        {"NotABitmap", {"set-picture", "甲", "0", "0", notBmp}, 1, "只能使用BMP位图文件"},
        {"RenderNeedsPng", {"render", "甲", "0", "0"}, 2, "--png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CtlRun r = run(QStringList{"area"} + c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    EXPECT_EQ(setDat(), before);
}

TEST_F(GlowctlAreas, PictureTakesItsSizeAndRendersItsPlanes) {
    prepare({{{0, 0, 96, 32}}});
    const QString bmp = dir.filePath("p.bmp");
    QImage picture(20, 10, QImage::Format_RGB888);
    // A new QImage has undefined pixels, so it is filled before the two green ones are set at
    // opposite corners.
    picture.fill(Qt::black);
    picture.setPixel(0, 0, kTextGreen);
    picture.setPixel(19, 9, kTextGreen);
    ASSERT_TRUE(picture.save(bmp, "BMP"));
    CtlRun r = run({"--json", "area", "set-picture", "甲", "0", "0", bmp});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.json()["type"].toInt(), 3);
    EXPECT_FALSE(r.json().contains("markup"));
    const AreaRecord area = storedArea(0, 0);
    EXPECT_EQ(area.contentType, kPicture);
    EXPECT_EQ(area.contentWidth, 24);
    EXPECT_EQ(area.contentHeight, 10);
    EXPECT_EQ(area.colourMode, kGreen);
    // The width of 20 is rounded up to 24, a whole number of bytes: 3 bytes a row for 10 rows.
    // Green alone needs a single plane, so the length is 30.
    EXPECT_EQ(area.contentLength, 3 * 10);
    // The leftmost pixel is the highest bit of its byte, so the green pixel at (0, 0) gives 0x80.
    EXPECT_EQ(area.content[0], 0x80);

    const QString png = dir.filePath("p.png");
    ASSERT_EQ(run({"area", "render", "甲", "0", "0", "--png", png}).code, 0);
    const QImage drawn = QImage(png).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(drawn.size(), QSize(24, 10));
    EXPECT_EQ(drawn, decodeBitPlanes(area));
    EXPECT_EQ(drawn.pixel(19, 9), kTextGreen);
    EXPECT_EQ(drawn.pixel(20, 9), qRgb(0, 0, 0)) << "the added columns are black";
}

}  // namespace
}  // namespace glow
