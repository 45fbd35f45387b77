// The preview's frames and their export: a GIF read back with Qt's reader
// frame by frame against the model, a PNG of one moment, the stand-in of a
// missing bitmap, pictures with many colours, and refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>

#include "core/content/preview_export.h"
#include "qt_main.h"

namespace glow {
namespace {

constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF008000, kBlack = 0xFF000000;

// A picture with a lit column every 4 pixels, so movement shows.
QImage stripes(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBlack);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); x += 4) image.setPixel(x, y, colour);
    return image;
}

// Sign 64 x 16: area 0 moves left into (0, 0, 32, 16) at 10 ms a pixel with
// no dwell; area 1 blinks in (32, 0, 32, 16) at 20 ms a tick, dwell 0.5 s.
PreviewInput twoAreas() {
    PreviewInput input;
    input.sign = {64, 16};
    input.count = 2;
    input.areas[0].rect = {0, 0, 32, 16};
    input.areas[0].content = {32, 16};
    input.areas[0].effect = 2;
    input.areas[0].speed = 1;
    input.areas[0].dwell = 0;
    input.areas[1].rect = {32, 0, 32, 16};
    input.areas[1].content = {32, 16};
    input.areas[1].effect = 10;
    input.areas[1].speed = 3;
    input.areas[1].dwell = 1;
    input.pictures[0] = stripes({32, 16}, kRed);
    input.pictures[1] = stripes({32, 16}, kGreen);
    return input;
}

struct Decoded {
    std::vector<QImage> frames;
    std::vector<int> startMs;
    int totalMs = 0;
    QSize size;
};

Decoded decodeGif(const QString& path) {
    Decoded out;
    QImageReader reader(path, "gif");
    out.size = reader.size();
    int t = 0;
    for (;;) {
        QImage frame = reader.read();
        if (frame.isNull()) break;
        out.frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
        out.startMs.push_back(t);
        t += reader.nextImageDelay();
    }
    out.totalMs = t;
    return out;
}

class PreviewExport : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const char* name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(PreviewExport, FramesShowTheModelAtTheirTime) {
    const PreviewInput input = twoAreas();
    // At 0 ms both panels are black: no tick yet.
    QImage start = renderPreviewAt(input, 0);
    ASSERT_EQ(start.size(), QSize(64, 16));
    EXPECT_EQ(start.pixel(0, 0), kBlack);
    // 100 ms: area 0 has ticked 10 times (last placement left = 32 - 9 = 23);
    // area 1 five times, hidden on its fifth tick (hold 4).
    QImage at100 = renderPreviewAt(input, 100);
    EXPECT_EQ(at100.pixel(23, 5), kRed);
    EXPECT_EQ(at100.pixel(22, 5), kBlack);
    EXPECT_EQ(at100.pixel(27, 5), kRed);
    EXPECT_EQ(at100.pixel(32, 5), kBlack);
    // 120 ms: area 1 visible again.
    EXPECT_EQ(renderPreviewAt(input, 120).pixel(32, 5), kGreen);
    EXPECT_EQ(renderPreviewAt(input, 120).pixel(33, 5), kBlack);
}

TEST_F(PreviewExport, GifOfTwoAreasDecodesToTheModelsFrames) {
    const PreviewInput input = twoAreas();
    const long duration = 2000;
    ExportResult result = exportPreviewGif(input, duration, path("two.gif"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    // The expected frames: the state every 20 ms, equal neighbours merged.
    std::vector<int> expectedStarts;
    QImage previous;
    for (long t = 0; t < duration; t += kGifFrameMs) {
        QImage frame = renderPreviewAt(input, t);
        if (previous.isNull() || frame != previous) expectedStarts.push_back(int(t));
        previous = frame;
    }

    const Decoded gif = decodeGif(path("two.gif"));
    EXPECT_EQ(gif.size, QSize(64, 16));
    EXPECT_EQ(int(gif.frames.size()), result.frames);
    EXPECT_EQ(gif.startMs, expectedStarts);
    EXPECT_EQ(gif.totalMs, duration);
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        ASSERT_EQ(gif.frames[i], renderPreviewAt(input, gif.startMs[i]))
            << "frame " << i << " at " << gif.startMs[i] << " ms";
    }
    // Deterministic: the same input gives the same bytes.
    ASSERT_TRUE(exportPreviewGif(input, duration, path("again.gif")).ok);
    QFile a(path("two.gif")), b(path("again.gif"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(PreviewExport, PngShowsOneMoment) {
    const PreviewInput input = twoAreas();
    ASSERT_TRUE(exportPreviewPng(input, 330, path("at.png")).ok);
    QImage png(path("at.png"));
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), renderPreviewAt(input, 330));
}

TEST_F(PreviewExport, MissingBitmapShowsAGreyBoxWithItsNumber) {
    PreviewInput input = twoAreas();
    input.pictures[1] = QImage();
    input.areas[1].effect = 1;
    QImage frame = renderPreviewAt(input, 50);
    EXPECT_EQ(frame.pixel(32, 0), kMissingInk);   // border
    EXPECT_EQ(frame.pixel(33, 1), kMissingFill);  // inside
    int ink = 0;
    for (int y = 2; y < 14; ++y)
        for (int x = 34; x < 62; ++x) ink += frame.pixel(x, y) == kMissingInk;
    EXPECT_GT(ink, 4);  // the digit 2

    QImage box = missingPicture({40, 20}, 3);
    EXPECT_EQ(box.size(), QSize(40, 20));
    EXPECT_TRUE(missingPicture({0, 20}, 3).isNull());
}

TEST_F(PreviewExport, PicturesWithManyColoursKeepTheLedColoursExact) {
    PreviewInput input = twoAreas();
    QImage gradient(32, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) gradient.setPixel(x, y, qRgb(x * 8, y * 16, 77));
    gradient.setPixel(0, 0, kRed);
    input.pictures[0] = gradient;  // 512 colours
    input.areas[0].effect = 1;
    ExportResult result = exportPreviewGif(input, 200, path("many.gif"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const Decoded gif = decodeGif(path("many.gif"));
    ASSERT_FALSE(gif.frames.empty());
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const QImage expected = renderPreviewAt(input, gif.startMs[i]);
        for (QPoint p : {QPoint(0, 0), QPoint(32, 0), QPoint(33, 0)})
            EXPECT_EQ(gif.frames[i].pixel(p), expected.pixel(p)) << "frame " << i;
    }
    EXPECT_EQ(gif.frames.back().pixel(0, 0), kRed);
    // Other colours land on a near entry of the colour cube.
    const QRgb near = gif.frames.back().pixel(17, 9);
    EXPECT_LE(std::abs(qRed(near) - 136), 26);
    EXPECT_LE(std::abs(qGreen(near) - 144), 26);
    EXPECT_LE(std::abs(qBlue(near) - 77), 26);
}

TEST_F(PreviewExport, RefusesWhatItCannotWrite) {
    PreviewInput input = twoAreas();
    ExportResult tooLong = exportPreviewGif(input, kMaxExportMs + 20, path("long.gif"));
    EXPECT_FALSE(tooLong.ok);
    EXPECT_FALSE(tooLong.error.isEmpty());
    EXPECT_FALSE(QFile::exists(path("long.gif")));

    EXPECT_FALSE(exportPreviewGif(input, 0, path("none.gif")).ok);
    EXPECT_FALSE(exportPreviewPng(input, -1, path("neg.png")).ok);

    PreviewInput noSign = input;
    noSign.sign = {0, 16};
    EXPECT_FALSE(exportPreviewGif(noSign, 1000, path("zero.gif")).ok);
    EXPECT_FALSE(exportPreviewPng(noSign, 0, path("zero.png")).ok);

    ExportResult nowhere = exportPreviewGif(input, 1000, path("missing/folder/x.gif"));
    EXPECT_FALSE(nowhere.ok);
    EXPECT_TRUE(nowhere.error.contains(QStringLiteral("x.gif")));
}

}  // namespace
}  // namespace glow
