// Preview pictures drawn from records: the bit-plane decoder, the pictures
// of the other content types, and the colours as they land in the BMP file.
#include <QTemporaryDir>

#include "store_fixture.h"

namespace glow::testing {
namespace {

struct Lit {
    int x, y;
    QRgb colour;
};

struct DecodeCase {
    const char* name;
    int width, height;
    uint8_t mode;
    // Bytes not listed stay zero, so a case names only the ones that light something.
    std::vector<std::pair<int, uint8_t>> bytes;  // content byte index, value
    std::vector<Lit> lit;                        // every other pixel is black
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Written out as numbers instead of using the preview constants, so a changed constant shows up as
// a failure. Green is 128, not 255.
const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 128, 0), yellow = qRgb(255, 255, 0);

// The highest bit is the leftmost pixel: 0x40 in byte 1 is x = 8 + 1 = 9. A pixel set in both
// planes is yellow. In the 8 x 2 case each plane takes 2 bytes, so bytes 1 and 3 are both row 1,
// and 0x01 is x = 7.
const DecodeCase kDecodeCases[] = {
    {"RedPlane", 16, 1, kRed, {{0, 0x80}, {1, 0x40}}, {{0, 0, red}, {9, 0, red}}},
    {"GreenPlane", 16, 1, kGreen, {{0, 0x80}, {1, 0x40}}, {{0, 0, green}, {9, 0, green}}},
    // Plane 2 of a 16 x 1 picture starts at byte 2.
    {"BothPlanes",
     16,
     1,
     kRedGreen,
     {{0, 0x80}, {1, 0x20}, {2, 0x80}, {3, 0x40}},
     {{0, 0, yellow}, {10, 0, red}, {9, 0, green}}},
    {"SecondRowOfTwoPlanes", 8, 2, kRedGreen, {{1, 0x01}, {3, 0x01}}, {{7, 1, yellow}}},
    {"NoColourModePaintsNothing", 16, 1, kNoColour, {{0, 0xFF}, {1, 0xFF}}, {}},
    // Width 12: pixel (0, 1) is bit 0x80 >> 4 of byte 1, as the conversion packs it.
    {"WidthNotAMultipleOfEight", 12, 2, kRed, {{1, 0x08}}, {{0, 1, red}}},
};

class DecodePlanes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePlanes, SetBitsPaintTheirPixelsOnBlack) {
    const DecodeCase& c = GetParam();
    // make_unique value-initialises the record, which leaves the content dark until the case's
    // bytes go in.
    auto area = std::make_unique<AreaRecord>();
    area->contentType = kPicture;
    area->contentWidth = uint16_t(c.width);
    area->contentHeight = uint16_t(c.height);
    area->colourMode = c.mode;
    for (auto [at, value] : c.bytes) area->content[at] = value;

    // contentLength was left unset, yet the pixels must light up: the decoder goes by size and
    // colour mode.
    QImage picture = decodeBitPlanes(*area);

    ASSERT_EQ(picture.size(), QSize(c.width, c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // Each pixel is compared, not just the lit ones, so a stray bit painted elsewhere
            // fails as well.
            QRgb expected = qRgb(0, 0, 0);
            for (const Lit& l : c.lit)
                if (l.x == x && l.y == y) expected = l.colour;
            EXPECT_EQ(picture.pixel(x, y), expected) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Preview, DecodePlanes, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodePlanesBounds, BitsBeyondTheContentFieldStayUnlit) {
    // 2048 x 64 needs 16,384 bytes a plane: only rows 0..31 of plane 1 lie in
    // the content field, and plane 2 starts past its end.
    auto area = std::make_unique<AreaRecord>();
    area->contentType = kPicture;
    area->contentWidth = 2048;
    area->contentHeight = 64;
    area->colourMode = kRedGreen;
    // The whole content field: at 256 bytes a row, 8192 bytes end after row 31.
    area->contentLength = 8192;
    std::fill(std::begin(area->content), std::end(area->content), 0xFF);

    QImage picture = decodeBitPlanes(*area);

    ASSERT_EQ(picture.size(), QSize(2048, 64));
    // Red and not yellow, although all content bits are set: the second plane must not be read
    // from bytes of the first.
    EXPECT_EQ(picture.pixel(0, 0), red);
    EXPECT_EQ(picture.pixel(2047, 31), red);
    // The first pixel past the field; reading on would leave the array and could light it.
    EXPECT_EQ(picture.pixel(0, 32), qRgb(0, 0, 0));
    EXPECT_EQ(picture.pixel(2047, 63), qRgb(0, 0, 0));
}

struct RenderCase {
    const char* name;
    uint8_t type;
    uint16_t width, height, contentWidth, contentHeight;
    QSize expected;  // null size: no picture
};
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

// Area and content sizes differ, 40 x 16 against 48 x 24, so the result tells which one was used.
// The zero and huge sizes must give no picture instead of an empty or enormous one.
const RenderCase kRenderCases[] = {
    {"FontTextIsBlackAreaSize", kFontText, 40, 16, 48, 24, QSize(40, 16)},
    {"ClockIsBlackAreaSize", kClock, 40, 16, 48, 24, QSize(40, 16)},
    {"OtherClockIsBlackAreaSize", kClockOther, 40, 16, 48, 24, QSize(40, 16)},
    {"DotTextIsContentSize", kDotText, 40, 16, 48, 24, QSize(48, 24)},
    {"PictureIsContentSize", kPicture, 40, 16, 48, 24, QSize(48, 24)},
    {"UnknownTypeHasNone", 0, 40, 16, 48, 24, QSize()},
    {"TypeSixHasNone", 6, 40, 16, 48, 24, QSize()},
    {"ZeroSizeHasNone", kFontText, 0, 16, 0, 16, QSize()},
    {"HugePictureHasNone", kPicture, 40, 16, 65535, 65535, QSize()},
    {"HugeAreaHasNone", kFontText, 5000, 16, 8, 8, QSize()},
};

class RenderPreview : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderPreview, PictureSizeFollowsTheContentType) {
    const RenderCase& c = GetParam();
    auto area = std::make_unique<AreaRecord>();
    area->contentType = c.type;
    area->width = c.width;
    area->height = c.height;
    area->contentWidth = c.contentWidth;
    area->contentHeight = c.contentHeight;
    BitPlanePreviewRenderer renderer;
    QImage picture = renderer.render(*area, {});
    // A default QSize is -1 x -1 and so not valid, which is how the table marks "no picture".
    if (!c.expected.isValid()) {
        EXPECT_TRUE(picture.isNull());
    } else {
        EXPECT_EQ(picture.size(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Preview, RenderPreview, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewFile, ColoursAreStoredAsWindowsColourValuesIn24Bits) {
    QTemporaryDir dir;
    QImage picture = blackPicture(4, 1);
    picture.setPixel(0, 0, kPreviewRed);
    picture.setPixel(1, 0, kPreviewGreen);
    picture.setPixel(2, 0, kPreviewYellow);
    // Neither a nor b exists yet, so saving has to create the folders.
    const QString path = dir.filePath("a/b/0.bmp");
    ASSERT_TRUE(savePreview(picture, path));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bmp = file.readAll();
    // 54 bytes of headers, then 4 pixels of 3 bytes. A row of 12 is a multiple of 4 and gets no
    // padding, and with a single row the bottom-up order of BMP makes no difference.
    ASSERT_GE(bmp.size(), 54 + 12);
    EXPECT_EQ(uint8_t(bmp[28]), 24);
    // The header gives the start of the pixel data at byte 10, low byte first; two of its four
    // bytes are enough for a file this small.
    const int pixels = uint8_t(bmp[10]) | uint8_t(bmp[11]) << 8;
    // Blue, green, red bytes: 0x0000FF, 0x008000, 0x00FFFF, black.
    EXPECT_EQ(bmp.mid(pixels, 12), QByteArray::fromHex("0000ff00800000ffff000000"));
}

}  // namespace
}  // namespace glow::testing
