// Area content without the editor's window, as scripts give it: text in the
// controller's font and BMP pictures, with the editor's checks, and the
// area described as JSON.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/common/gbk.h"
#include "core/content/area_content.h"
#include "core/content/rich_document.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "qt_main.h"

namespace glow {
namespace {

// The literals are UTF-8 while the controller's text is GBK. The byte counts differ: "前方" has 6
// bytes in UTF-8 and 4 in GBK.
QByteArray g(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}

// Each test starts with sign 2 on a 64 x 32 screen, holding one program with one empty area, in a
// temporary folder of its own.
class Scripted : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        signs.setScreenSize(2, {64, 32});
        ASSERT_TRUE(store.addProgram(2));
        ASSERT_TRUE(store.addArea(2, 0));
    }
    const AreaRecord& area() { return signs.record(2).programs[0].areas[0]; }
    QByteArray setDat() {
        QFile file(store.setDatPath(2));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Only the first and the last pixel are coloured, so a test can check both ends of the
    // converted data. The file name carries the size alone: a second picture of the same size
    // replaces the first.
    QString bitmap(int width, int height, QRgb colour) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::black);
        picture.setPixel(0, 0, colour);
        picture.setPixel(width - 1, height - 1, colour);
        const QString path = dir.filePath(QStringLiteral("p%1x%2.bmp").arg(width).arg(height));
        picture.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
        return path;
    }

    QTemporaryDir dir;
    SignTable signs;
    testing::MessageRecorder messages;
    ContentPreviewRenderer renderer;
    // Declared after signs, dir and renderer because its initialiser uses all three, and members
    // are built in the order of declaration.
    CPro store{signs, dir.path(), renderer};
    const AreaPlace place{2, 0, 0};
};

TEST_F(Scripted, TextStoredAsTheEditorStoresIt) {
    const QList<markup::Line> lines{
        markup::Line{markup::Segment{1, g("前方")}, markup::Segment{2, g("施工")}}};
    const AreaWrite write =
        setAreaText(signs, store, place, lines, {g("宋体"), 16}, {1, 2, kVerticalMiddle});
    ASSERT_TRUE(write.ok) << write.message.toStdString();
    // \Z counts bytes, not characters: two characters of two GBK bytes each give 004. Font and
    // size are written once, the colour before each segment.
    const QByteArray expected = g("\\F宋体\\S16\\C1\\Z004前方\\C2\\Z004施工\\n");
    // One byte more than the text is compared, to see the closing zero; contentLength leaves it
    // out.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(area().content), expected.size() + 1),
              expected + '\0');
    EXPECT_EQ(area().contentLength, expected.size());
    // One segment in colour 1 and one in colour 2 together need both planes: 1 | 2 = 3.
    EXPECT_EQ(area().colourMode, 3);
    EXPECT_EQ(area().contentType, kFontText);
    // The second value given, 2, fills the lowest bits, the first is shifted by 2 and the vertical
    // one by 4: 2 + 4 + 16 = 22.
    EXPECT_EQ(area().layout, 2 | 1 << 2 | 1 << 4);
    // The file must hold the same bytes as the record in memory, here from offset 129.
    EXPECT_EQ(setDat().mid(95 + 5 + 29, expected.size()), expected);
    // QImage compares formats as well as pixels, so the loaded file is brought to RGB32 first.
    const QImage shape(store.shapePath(2, 0, 0));
    EXPECT_EQ(shape.convertToFormat(QImage::Format_RGB32), renderTextArea(area()));

    const QJsonObject shown = describeArea(area());
    EXPECT_EQ(shown["type"].toInt(), 1);
    EXPECT_EQ(shown["typeName"].toString(), QString::fromUtf8("字库形式"));
    EXPECT_EQ(shown["contentWidth"].toInt(), 64);
    EXPECT_EQ(shown["colourMode"].toInt(), 3);
    EXPECT_EQ(shown["contentLength"].toInt(), expected.size());
    EXPECT_EQ(shown["markup"].toString(), fromGbk(expected));
    EXPECT_EQ(shown["vertical"].toInt(), 1);

    // A box of its own, as the editor's width and height boxes give it.
    ASSERT_TRUE(setAreaText(signs, store, place, lines, {g("宋体"), 16}, {}, QSize(32, 16)).ok);
    EXPECT_EQ(area().contentWidth, 32);
    EXPECT_EQ(area().contentHeight, 16);
    EXPECT_EQ(QImage(store.shapePath(2, 0, 0)).size(), QSize(32, 16));
}

TEST_F(Scripted, RefusalsChangeNothing) {
    const QByteArray before = setDat();
    // Each case breaks one rule: 600 bytes against 511, an empty font name, area 1 where only area
    // 0 exists, a width of 60 that leaves 4 over when divided by 8, and a height one above 4096. A
    // case that names no box gets an invalid QSize, which stands for none given.
    struct Case {
        const char* name;
        QList<markup::Line> lines;
        ControllerFont font;
        AreaPlace at;
        const char* message;
        QSize box = {};
    } cases[] = {
        {"LineTooLong",
         {markup::Line{markup::Segment{1, QByteArray(600, 'x')}}},
         {"F", 16},
         {2, 0, 0},
         "第1行文字内容超过511字节"},
        {"NoFont",
         {markup::Line{markup::Segment{1, "A"}}},
         {"", 16},
         {2, 0, 0},
         "字库名称不能为空"},
        {"NoSuchArea", {}, {"F", 16}, {2, 0, 1}, "没有这个区域"},
        {"WidthNotMultipleOf8",
         {markup::Line{markup::Segment{1, "A"}}},
         {"F", 16},
         {2, 0, 0},
         "节目宽必须为8的倍数",
         {60, 32}},
        {"BoxTooTall",
         {markup::Line{markup::Segment{1, "A"}}},
         {"F", 16},
         {2, 0, 0},
         "区域宽高必须在1到4096之间",
         {64, 4097}},
    };
    for (const Case& c : cases) {
        const AreaWrite write = setAreaText(signs, store, c.at, c.lines, c.font, {}, c.box);
        EXPECT_FALSE(write.ok) << c.name;
        // Only the beginning is compared, so a message may go on with details.
        EXPECT_TRUE(write.message.startsWith(QString::fromUtf8(c.message)))
            << c.name << " " << write.message.toStdString();
    }
    // One comparison after the loop covers all the cases: a write by one of them would still show
    // in the file. The record must also be as SetUp() left it, font text of length 0.
    EXPECT_EQ(setDat(), before);
    EXPECT_EQ(area().contentType, kFontText);
    EXPECT_EQ(area().contentLength, 0);
}

TEST_F(Scripted, PicturesTakeTheirSizeAndTheCapacityRule) {
    AreaWrite write = setAreaPicture(signs, store, place, bitmap(20, 10, kTextGreen));
    ASSERT_TRUE(write.ok) << write.message.toStdString();
    EXPECT_EQ(area().contentType, kPicture);
    // 20 pixels are rounded up to 24, which is 3 bytes a row; 10 rows in a single plane make the
    // 30 bytes below.
    EXPECT_EQ(area().contentWidth, 24);
    EXPECT_EQ(area().contentHeight, 10);
    EXPECT_EQ(area().colourMode, 2);
    EXPECT_EQ(area().contentLength, 3 * 10);
    // The leftmost pixel is the highest bit of its byte.
    EXPECT_EQ(area().content[0], 0x80);
    // Column 19 is the picture's last own column; 20 to 23 are padding.
    EXPECT_EQ(decodeBitPlanes(area()).pixel(19, 9), kTextGreen);

    // 1024 x 72 in one colour: 9,216 bytes a plane.
    write = setAreaPicture(signs, store, place, bitmap(1024, 72, kTextRed));
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.message, QString::fromUtf8("区域宽高不能大于系统定义"));
    EXPECT_EQ(area().contentWidth, 24) << "unchanged";
    // A file that does not exist gets the same refusal as one that is not a BMP.
    write = setAreaPicture(signs, store, place, dir.filePath("missing.bmp"));
    EXPECT_FALSE(write.ok);
    EXPECT_TRUE(write.message.startsWith(QString::fromUtf8("只能使用BMP位图文件")));
}

// In two colours 256 x 128, 4,096 bytes a plane, still passes and one more row, 4,128, does not.
// One colour may take 512 x 128, 8,192 bytes, but not 9,216. The two texts tell which limit
// refused: 512 x 160 in two colours exceeds 8,192 a plane as well, yet gets the two-colour text. A
// picture without colour is measured like one in red.
TEST(CapacityRule, PlaneBytesByColourMode) {
    struct Case {
        int width, height;
        uint8_t mode;
        const char* refusal;
    } cases[] = {
        {256, 32, kRedGreen, ""},
        {256, 128, kRedGreen, ""},
        {256, 129, kRedGreen, "节目宽高不能大于系统定义"},
        {512, 160, kRedGreen, "节目宽高不能大于系统定义"},
        {512, 128, kRed, ""},
        {1024, 72, kRed, "区域宽高不能大于系统定义"},
        {1024, 72, kNoColour, "区域宽高不能大于系统定义"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capacityRefusal(c.width, c.height, c.mode), QString::fromUtf8(c.refusal))
            << c.width << "x" << c.height;
}

TEST(PictureColourMode, BigPicturesClassifiedBandByBand) {
    // 1024 x 72 does not fit one conversion; a red pixel on top and a green
    // one at the bottom still make mode 3.
    QImage picture = blackPicture(1024, 72);
    picture.setPixel(0, 0, kTextRed);
    // With the top pixel alone the answer is red, so the change to both colours below can come
    // only from the last row.
    EXPECT_EQ(pictureColourMode(picture), kRed);
    picture.setPixel(1023, 71, kTextGreen);
    EXPECT_EQ(pictureColourMode(picture), kRedGreen);
    EXPECT_EQ(pictureColourMode(blackPicture(1024, 72)), kNoColour);
    picture = blackPicture(8, 8);
    // Yellow lights both planes, so a single pixel is enough for the two-colour mode.
    picture.setPixel(3, 3, kTextYellow);
    EXPECT_EQ(pictureColourMode(picture), kRedGreen);
}

}  // namespace
}  // namespace glow
