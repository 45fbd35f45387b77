// The image conversion exports: colour modes, bit planes and their odd bit
// counter, the yellow fringe rule, the pixel layouts of in-memory bitmaps,
// bitmap files of every depth the reader takes, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "glowlink.h"

namespace {

constexpr size_t kOutputSize = GLOW_IMAGE_BUFFER_SIZE;

struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
    auto operator<=>(const Colour&) const = default;
};

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kRed{255, 0, 0};
constexpr Colour kGreen{0, 128, 0};
constexpr Colour kYellow{255, 255, 0};
constexpr Colour kMagenta{200, 0, 200};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;

    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), kBlack) {}
    Picture& set(int x, int y, Colour c) {
        pixels[size_t(y) * size_t(width) + size_t(x)] = c;
        return *this;
    }
    Colour at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    std::vector<Colour> colours() const {
        std::vector<Colour> distinct = pixels;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        return distinct;
    }
};

// An output buffer with a guard behind the 8192 bytes that no call may touch,
// filled with a pattern so that a missing clear shows.
class Output {
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kStale = 0xEE;
    static constexpr uint8_t kGuardByte = 0xA5;

    Output() : bytes_(kOutputSize + kGuard, kGuardByte) {
        std::fill_n(bytes_.begin(), kOutputSize, kStale);
    }
    uint8_t* data() { return bytes_.data(); }
    uint8_t operator[](size_t i) const { return bytes_[i]; }

    bool guardIntact() const {
        return std::all_of(bytes_.begin() + kOutputSize, bytes_.end(),
                           [](uint8_t b) { return b == kGuardByte; });
    }
    bool untouched() const {
        return guardIntact() && std::all_of(bytes_.begin(), bytes_.begin() + kOutputSize,
                                            [](uint8_t b) { return b == kStale; });
    }
    // The output bytes that are not zero, by index.
    std::map<size_t, int> setBytes() const {
        std::map<size_t, int> set;
        for (size_t i = 0; i < kOutputSize; ++i) {
            if (bytes_[i] != 0) set[i] = bytes_[i];
        }
        return set;
    }

  private:
    std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// In-memory bitmaps in the caller's layouts

struct LayoutSpec {
    const char* name;
    int32_t code;
    int size;
    int redAt, greenAt, blueAt;
};

constexpr LayoutSpec kLayouts[] = {
    {"Bgrx32", GLOW_PIXELS_BGRX32, 4, 2, 1, 0},
    {"Rgbx32", GLOW_PIXELS_RGBX32, 4, 0, 1, 2},
    {"Rgb24", GLOW_PIXELS_RGB24, 3, 0, 1, 2},
    {"Bgr24", GLOW_PIXELS_BGR24, 3, 2, 1, 0},
};

// The picture in a layout, rows padded beyond their length (as a QImage
// sub-picture would be) and the padding and fourth bytes filled with noise
// that must not count.
struct MemoryBitmap {
    std::vector<uint8_t> storage;
    GlowBitmap bitmap{};

    MemoryBitmap(const Picture& picture, const LayoutSpec& layout, int extraStride = 5) {
        const int stride = picture.width * layout.size + extraStride;
        storage.assign(size_t(stride) * size_t(picture.height), 0x7F);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                uint8_t* p = storage.data() + size_t(y) * size_t(stride) + size_t(x) * layout.size;
                const Colour c = picture.at(x, y);
                p[layout.redAt] = c.red;
                p[layout.greenAt] = c.green;
                p[layout.blueAt] = c.blue;
            }
        }
        bitmap = {picture.width, picture.height, stride, layout.code, storage.data()};
    }
};

// ---------------------------------------------------------------------------
// Bitmap files, written byte by byte

void putLe16(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
}
void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct FileFormat {
    const char* name;
    int bitsPerPixel;
    bool topDown;
};

constexpr FileFormat kFileFormats[] = {
    {"Bits24BottomUp", 24, false}, {"Bits24TopDown", 24, true}, {"Bits32BottomUp", 32, false},
    {"Bits8TopDown", 8, true},     {"Bits4BottomUp", 4, false}, {"Bits1BottomUp", 1, false},
};

// A BMP file with a BITMAPINFOHEADER; indexed depths get a colour table of
// the picture's colours.
std::vector<uint8_t> bmpBytes(const Picture& picture, int bitsPerPixel, bool topDown) {
    const std::vector<Colour> palette =
        bitsPerPixel <= 8 ? picture.colours() : std::vector<Colour>{};
    const size_t rowStride = (size_t(picture.width) * size_t(bitsPerPixel) + 31) / 32 * 4;
    const size_t pixelOffset = 14 + 40 + palette.size() * 4;
    std::vector<uint8_t> bytes(pixelOffset + rowStride * size_t(picture.height), 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLe32(bytes, 2, uint32_t(bytes.size()));
    putLe32(bytes, 10, uint32_t(pixelOffset));
    putLe32(bytes, 14, 40);
    putLe32(bytes, 18, uint32_t(picture.width));
    putLe32(bytes, 22, uint32_t(topDown ? -picture.height : picture.height));
    putLe16(bytes, 26, 1);
    putLe16(bytes, 28, uint32_t(bitsPerPixel));
    putLe32(bytes, 46, uint32_t(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) {
        bytes[54 + i * 4] = palette[i].blue;
        bytes[54 + i * 4 + 1] = palette[i].green;
        bytes[54 + i * 4 + 2] = palette[i].red;
    }
    for (int y = 0; y < picture.height; ++y) {
        const int storedRow = topDown ? y : picture.height - 1 - y;
        uint8_t* row = bytes.data() + pixelOffset + size_t(storedRow) * rowStride;
        for (int x = 0; x < picture.width; ++x) {
            const Colour c = picture.at(x, y);
            if (bitsPerPixel >= 24) {
                uint8_t* p = row + size_t(x) * size_t(bitsPerPixel / 8);
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                if (bitsPerPixel == 32) p[3] = 0x33;
                continue;
            }
            const auto index =
                unsigned(std::lower_bound(palette.begin(), palette.end(), c) - palette.begin());
            const size_t bit = size_t(x) * size_t(bitsPerPixel);
            row[bit / 8] |= uint8_t(index << (8 - bitsPerPixel - bit % 8));
        }
    }
    return bytes;
}

using FileExport = int32_t (*)(const char*, uint8_t*);

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "glow-image-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file.string();
    }

  private:
    std::filesystem::path path_;
};

// ---------------------------------------------------------------------------
// Conversion cases, each run through every layout and every file format

struct ConversionCase {
    const char* name;
    Picture picture;
    int mode;
    std::map<size_t, int> setBytes;  // every other byte of the output is zero
};

std::vector<ConversionCase> conversionCases() {
    return {
        {"AllBlack", Picture(16, 2), 0, {}},
        {"ExactRedIsModeOne",
         Picture(16, 1).set(0, 0, kRed).set(9, 0, kRed),
         1,
         {{0, 0x80}, {1, 0x40}}},
        {"ExactGreenIsModeTwo", Picture(16, 1).set(3, 0, kGreen), 2, {{0, 0x10}}},
        {"RedAndGreenGoToTheirPlanes",
         Picture(16, 1).set(0, 0, kRed).set(9, 0, kGreen),
         3,
         {{0, 0x80}, {3, 0x40}}},
        // Red in the first row and green in the last: the mode scan sees both rows.
        {"RedAndGreenInDifferentRows",
         Picture(8, 3).set(7, 0, kRed).set(0, 2, kGreen),
         3,
         {{0, 0x01}, {3 + 2, 0x80}}},
        // Colours close to the exact ones do not choose a mode; every non-black pixel is lit.
        {"NearExactColoursAreModeZero",
         Picture(8, 1).set(0, 0, {254, 0, 0}).set(1, 0, {0, 129, 0}).set(2, 0, {255, 255, 1}),
         0,
         {{0, 0xE0}}},
        {"ColourWithBlueLitInModeZero", Picture(8, 1).set(2, 0, kMagenta), 0, {{0, 0x20}}},
        {"ColourWithBlueLitInModeOne",
         Picture(8, 1).set(0, 0, kRed).set(2, 0, kMagenta),
         1,
         {{0, 0xA0}}},
        {"ColourWithBlueLitInModeTwo",
         Picture(8, 1).set(0, 0, kGreen).set(2, 0, kMagenta),
         2,
         {{0, 0xA0}}},
        {"ColourWithBlueIgnoredInModeThree",
         Picture(16, 1).set(0, 0, kYellow).set(9, 0, kMagenta),
         3,
         {{0, 0x80}, {2, 0x80}}},
        // A red pixel one column from a yellow one is its fringe and dropped.
        {"RedBesideYellowDropped",
         Picture(16, 1).set(4, 0, kYellow).set(5, 0, kRed),
         3,
         {{0, 0x08}, {2, 0x08}}},
        // The square reaches two pixels each way, diagonals included; three is out of it.
        {"FringeSquareIsFiveByFive",
         Picture(16, 5)
             .set(4, 2, kYellow)
             .set(2, 0, kRed)     // (-2,-2): dropped
             .set(6, 4, kGreen)   // (+2,+2): dropped
             .set(7, 2, kRed)     // (+3, 0): kept
             .set(4, 0, kGreen),  // ( 0,-2): dropped
         3,
         {{4, 0x08 | 0x01}, {10 + 4, 0x08}}},
        // Any yellowish colour makes a fringe, not only exact yellow; it is set in both planes.
        {"YellowishNeighbourDropsRed",
         Picture(16, 1).set(0, 0, kRed).set(1, 0, {150, 150, 0}).set(15, 0, kGreen),
         3,
         {{0, 0x40}, {2, 0x40}, {3, 0x01}}},
        // Class edges in mode 3: reddish from red 89, greenish for green 45..145,
        // yellowish from 89 each.
        {"ModeThreeClassEdges",
         Picture(32, 1)
             .set(0, 0, kRed)
             .set(1, 0, kGreen)
             .set(4, 0, {89, 0, 0})     // reddish
             .set(5, 0, {88, 0, 0})     // nothing
             .set(6, 0, {0, 45, 0})     // greenish
             .set(7, 0, {0, 44, 0})     // nothing
             .set(8, 0, {0, 145, 0})    // greenish
             .set(9, 0, {0, 146, 0})    // nothing
             .set(10, 0, {1, 100, 0})   // nothing
             .set(24, 0, {89, 89, 0})   // yellowish
             .set(28, 0, {88, 89, 0}),  // nothing
         3,
         {{0, 0x88}, {3, 0x80}, {4, 0x40 | 0x02}, {5, 0x80}, {7, 0x80}}},
        // Width 12: the bit counter runs on across rows, so pixel (0, 1) is
        // pixel 12 of the picture and takes bit 0x80 >> 4 of byte 1.
        {"WidthTwelveBitCounter", Picture(12, 2).set(0, 1, kRed), 1, {{1, 0x08}}},
        {"WidthTwelveLastPixel", Picture(12, 2).set(11, 1, kRed), 1, {{2, 0x01}}},
        // Plane 2 of a 12 x 1 picture starts at byte floor(12/8) = 1, inside plane 1.
        {"WidthTwelvePlaneTwoStart",
         Picture(12, 1).set(0, 0, kYellow).set(11, 0, kYellow),
         3,
         {{0, 0x80}, {1, 0x80 | 0x10}, {2, 0x10}}},
        // Narrower than a byte: every row shares byte 0, the counter picks the bit.
        {"NarrowerThanAByte", Picture(3, 3).set(0, 0, kRed).set(1, 2, kRed), 1, {{0, 0x80 | 0x01}}},
    };
}

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

void expectConverted(int32_t result, const Output& output, const ConversionCase& c) {
    EXPECT_EQ(result, c.mode);
    EXPECT_EQ(output.setBytes(), c.setBytes);
    EXPECT_TRUE(output.guardIntact());
}

// Each case runs through every path that reads pixels: the in-memory export
// in every layout, and both file exports with files of every depth whose
// colour table can hold the picture's colours.
class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, InMemoryBitmapsOfEveryLayout) {
    const ConversionCase& c = GetParam();
    for (const LayoutSpec& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const MemoryBitmap memory(c.picture, layout);
        Output output;
        expectConverted(_QV_NET_Scan_Bel_Tor(&memory.bitmap, output.data()), output, c);
    }
}

TEST_P(Conversion, BitmapFilesThroughBothFileExports) {
    const ConversionCase& c = GetParam();
    const TempFolder folder;
    for (const FileFormat& format : kFileFormats) {
        if (format.bitsPerPixel <= 8 && c.picture.colours().size() > (1u << format.bitsPerPixel)) {
            continue;
        }
        SCOPED_TRACE(format.name);
        const std::string file =
            folder.write("picture.bmp", bmpBytes(c.picture, format.bitsPerPixel, format.topDown));
        for (const FileExport convert : {&_QV_NET_GET_IMAGE_BUF, &_QV_NET_API_Scan_Bel_Tor}) {
            Output output;
            expectConverted(convert(file.c_str(), output.data()), output, c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversion, testing::ValuesIn(conversionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Size limits: the planes must fit the 8192 bytes

Picture filled(int width, int height, Colour first, Colour last) {
    Picture picture(width, height);
    picture.set(0, 0, first).set(width - 1, height - 1, last);
    return picture;
}

struct SizeCase {
    const char* name;
    Picture picture;
    int32_t result;
};

TEST(ImageSize, PlanesMustFitTheOutput) {
    const SizeCase cases[] = {
        {"one plane of exactly 8192 bytes", filled(256, 256, kRed, kRed), 1},
        {"one plane of 8193 bytes", filled(256, 257, kRed, kRed), GLOW_IMAGE_TOO_BIG},
        {"65535 pixels round up to 8192 bytes", filled(65535, 1, kRed, kRed), 1},
        {"two planes of exactly 4096 bytes", filled(256, 128, kRed, kGreen), 3},
        {"two planes of 4097 bytes", filled(257, 128, kRed, kGreen), GLOW_IMAGE_TOO_BIG},
        // 32767 pixels: plane 2 at byte 4095, 4096 bytes long, so 8191 bytes in all.
        {"odd two-plane picture ending in the last byte", filled(32767, 1, kYellow, kYellow), 3},
        {"one-plane size in mode 3", filled(256, 256, kRed, kGreen), GLOW_IMAGE_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryBitmap memory(c.picture, kLayouts[3], 0);
        Output output;
        EXPECT_EQ(_QV_NET_Scan_Bel_Tor(&memory.bitmap, output.data()), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(output.untouched());
        } else {
            EXPECT_TRUE(output.guardIntact());
            // The last pixel is lit: its byte is the last one the layout needs.
            const auto set = output.setBytes();
            ASSERT_FALSE(set.empty());
            const uint64_t pixels = uint64_t(c.picture.width) * uint64_t(c.picture.height);
            const uint64_t needed =
                c.result == 3 ? pixels / 8 + (pixels + 7) / 8 : (pixels + 7) / 8;
            EXPECT_EQ(set.rbegin()->first, needed - 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Refusals of the in-memory export

TEST(BitmapRefusal, BadDescriptionsLeaveTheOutputAlone) {
    const Picture picture = filled(16, 2, kRed, kRed);
    const MemoryBitmap valid(picture, kLayouts[0], 0);
    struct Case {
        const char* name;
        GlowBitmap bitmap;
        int32_t result;
    };
    auto with = [&](auto change) {
        GlowBitmap b = valid.bitmap;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"null pixels", with([](GlowBitmap& b) { b.pixels = nullptr; }), GLOW_IMAGE_NULL_ARGUMENT},
        {"zero width", with([](GlowBitmap& b) { b.width = 0; }), GLOW_IMAGE_BAD_BITMAP},
        {"negative height", with([](GlowBitmap& b) { b.height = -2; }), GLOW_IMAGE_BAD_BITMAP},
        {"layout zero", with([](GlowBitmap& b) { b.layout = 0; }), GLOW_IMAGE_BAD_BITMAP},
        {"unknown layout", with([](GlowBitmap& b) { b.layout = 5; }), GLOW_IMAGE_BAD_BITMAP},
        {"stride a byte short of a row", with([](GlowBitmap& b) { b.stride = 16 * 4 - 1; }),
         GLOW_IMAGE_BAD_BITMAP},
        {"negative stride", with([](GlowBitmap& b) { b.stride = -64; }), GLOW_IMAGE_BAD_BITMAP},
        // A size whose pixel count overflows 32 bits; no pixel may be read.
        {"huge height", with([](GlowBitmap& b) { b.height = INT32_MAX; }), GLOW_IMAGE_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Output output;
        EXPECT_EQ(_QV_NET_Scan_Bel_Tor(&c.bitmap, output.data()), c.result);
        EXPECT_TRUE(output.untouched());
    }
    Output output;
    EXPECT_EQ(_QV_NET_Scan_Bel_Tor(nullptr, output.data()), GLOW_IMAGE_NULL_ARGUMENT);
    EXPECT_TRUE(output.untouched());
    EXPECT_EQ(_QV_NET_Scan_Bel_Tor(&valid.bitmap, nullptr), GLOW_IMAGE_NULL_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Files that cannot be loaded: an error from one file export, an empty
// picture from the other

// A valid 24-bit file of a 5 x 3 picture (rows of 15 bytes padded to 16),
// to be damaged field by field.
std::vector<uint8_t> sampleFile() {
    return bmpBytes(filled(5, 3, kRed, kRed), 24, false);
}

struct FileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t result;  // of _QV_NET_GET_IMAGE_BUF
};

std::vector<uint8_t> changed(std::vector<uint8_t> bytes, size_t at, uint32_t value, int width = 4) {
    if (width == 2) {
        putLe16(bytes, at, value);
    } else {
        putLe32(bytes, at, value);
    }
    return bytes;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<FileCase> fileCases() {
    const auto sample = sampleFile();
    const size_t size = sample.size();                               // 54 + 3 * 16
    auto eightBit = bmpBytes(filled(4, 1, kRed, kGreen), 8, false);  // a table of 3 colours
    return {
        {"empty file", {}, GLOW_IMAGE_BAD_FILE},
        {"cut inside the file header", cut(sample, 10), GLOW_IMAGE_BAD_FILE},
        {"cut inside the info header", cut(sample, 40), GLOW_IMAGE_BAD_FILE},
        {"not BM", changed(sample, 0, 'M' | 'B' << 8, 2), GLOW_IMAGE_BAD_FILE},
        {"core header (12 bytes)", changed(sample, 14, 12), GLOW_IMAGE_BAD_FILE},
        {"header size past the file end", changed(sample, 14, 0xFFFFFFF0), GLOW_IMAGE_BAD_FILE},
        {"zero width", changed(sample, 18, 0), GLOW_IMAGE_BAD_FILE},
        {"negative width", changed(sample, 18, uint32_t(-5)), GLOW_IMAGE_BAD_FILE},
        {"zero height", changed(sample, 22, 0), GLOW_IMAGE_BAD_FILE},
        {"most negative height", changed(sample, 22, 0x80000000), GLOW_IMAGE_BAD_FILE},
        {"two planes", changed(sample, 26, 2, 2), GLOW_IMAGE_BAD_FILE},
        {"16 bits per pixel", changed(sample, 28, 16, 2), GLOW_IMAGE_BAD_FILE},
        {"RLE compression", changed(sample, 30, 1), GLOW_IMAGE_BAD_FILE},
        {"pixel offset past the file end", changed(sample, 10, 0xFFFFFFFF), GLOW_IMAGE_BAD_FILE},
        {"pixel offset inside the header", changed(sample, 10, 20), GLOW_IMAGE_BAD_FILE},
        {"pixels cut one byte into the last row", cut(sample, size - 2), GLOW_IMAGE_BAD_FILE},
        {"last row without its padding", cut(sample, size - 1), 1},
        {"colour table past the file end", changed(eightBit, 46, 256), GLOW_IMAGE_BAD_FILE},
        {"colour table longer than the depth allows", changed(eightBit, 46, 257),
         GLOW_IMAGE_BAD_FILE},
        {"colour index past the table", changed(eightBit, 46, 2), GLOW_IMAGE_BAD_FILE},
        // Headers claiming huge sizes are refused before anything is allocated.
        {"huge sizes", changed(changed(sample, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF),
         GLOW_IMAGE_TOO_BIG},
        {"too big for the output", bmpBytes(Picture(300, 300), 24, false), GLOW_IMAGE_TOO_BIG},
    };
}

bool isLoadFailure(int32_t result) {
    return result == GLOW_IMAGE_FILE_UNREADABLE || result == GLOW_IMAGE_BAD_FILE;
}

TEST(FileRefusal, DamagedFiles) {
    const TempFolder folder;
    for (const auto& c : fileCases()) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.write("damaged.bmp", c.bytes);
        Output output;
        EXPECT_EQ(_QV_NET_GET_IMAGE_BUF(file.c_str(), output.data()), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(output.untouched());
        }

        Output apiOutput;
        EXPECT_EQ(_QV_NET_API_Scan_Bel_Tor(file.c_str(), apiOutput.data()),
                  isLoadFailure(c.result) ? 0 : c.result);
        if (isLoadFailure(c.result)) {
            EXPECT_TRUE(apiOutput.setBytes().empty()) << "cleared";
            EXPECT_TRUE(apiOutput.guardIntact());
        } else if (c.result < 0) {
            EXPECT_TRUE(apiOutput.untouched());
        }
    }
}

TEST(FileRefusal, FilesThatCannotBeOpened) {
    const TempFolder folder;
    const std::string missing = (folder.path() / "missing.bmp").string();
    const std::string directory = folder.path().string();
    for (const std::string& name : {missing, directory}) {
        SCOPED_TRACE(name);
        Output output;
        EXPECT_EQ(_QV_NET_GET_IMAGE_BUF(name.c_str(), output.data()), GLOW_IMAGE_FILE_UNREADABLE);
        EXPECT_TRUE(output.untouched());
        Output apiOutput;
        EXPECT_EQ(_QV_NET_API_Scan_Bel_Tor(name.c_str(), apiOutput.data()), 0);
        EXPECT_TRUE(apiOutput.setBytes().empty());
        EXPECT_TRUE(apiOutput.guardIntact());
    }
}

TEST(FileRefusal, NullArguments) {
    const TempFolder folder;
    const std::string file = folder.write("red.bmp", sampleFile());
    Output output;
    EXPECT_EQ(_QV_NET_GET_IMAGE_BUF(nullptr, output.data()), GLOW_IMAGE_NULL_ARGUMENT);
    EXPECT_TRUE(output.untouched());
    EXPECT_EQ(_QV_NET_GET_IMAGE_BUF(file.c_str(), nullptr), GLOW_IMAGE_NULL_ARGUMENT);
    EXPECT_EQ(_QV_NET_API_Scan_Bel_Tor(file.c_str(), nullptr), GLOW_IMAGE_NULL_ARGUMENT);
    // A missing name is a file that cannot be loaded.
    EXPECT_EQ(_QV_NET_API_Scan_Bel_Tor(nullptr, output.data()), 0);
    EXPECT_TRUE(output.setBytes().empty());
}

}  // namespace
