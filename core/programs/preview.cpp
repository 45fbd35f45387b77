/*
 * Turns area records into preview pictures and those into BMP bytes or files. Rendering picks by
 * content type between decoding bit planes and a plain black picture, and both start from the same
 * size-checked black image. A null image means no picture, and both BMP writers accept it and
 * report it as empty bytes or false.
 */
#include "core/programs/preview.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

namespace glow {

QImage blackPicture(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxPreviewSide || height > kMaxPreviewSide) return {};
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

namespace {

// Borrows the record's content bytes without copying, so the area must outlive it.
class Plane {
public:
    Plane(const AreaRecord& area, size_t start, int width)
        : content_(area.content), start_(start), width_(size_t(width)) {}

    bool lit(int x, int y) const {
        // At width 16, pixel (9, 1) is byte 1*2 + 1 = 3 of the plane, bit (16 + 9) % 8 = 1, mask
        // 0x40.
        size_t byte = start_ + size_t(y) * (width_ / 8) + size_t(x) / 8;
        if (byte >= size_t(kMaxContent)) return false;
        unsigned bit = unsigned((size_t(y) * width_ + size_t(x)) % 8);
        return content_[byte] & (0x80u >> bit);
    }
    // No row at or after y can hold a bit inside the content field.
    bool exhausted(int y) const { return start_ + size_t(y) * (width_ / 8) >= size_t(kMaxContent); }

private:
    const uint8_t* content_;
    size_t start_;
    size_t width_;
};

}  // namespace

QImage decodeBitPlanes(const AreaRecord& area) {
    const int width = area.contentWidth;
    const int height = area.contentHeight;
    QImage image = blackPicture(width, height);
    if (image.isNull()) return image;

    const uint8_t mode = area.colourMode;
    // An unknown colour mode still yields a black picture, not a null one.
    if (mode != kRed && mode != kGreen && mode != kRedGreen) return image;

    Plane first(area, 0, width);
    Plane second(area, size_t(width) * size_t(height) / 8, width);
    const QRgb firstColour = mode == kGreen ? kPreviewGreen : kPreviewRed;

    for (int y = 0; y < height; ++y) {
        // Stops tall pictures early: at width 256 a row takes 32 bytes, so a plane starting at 0
        // runs out at row 256 and the rest stays black.
        if (first.exhausted(y) && (mode != kRedGreen || second.exhausted(y))) break;
        // The cast relies on blackPicture() using Format_RGB32, one 32-bit QRgb per pixel.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            bool red = first.lit(x, y);
            if (red) row[x] = firstColour;
            if (mode == kRedGreen && second.lit(x, y))
                row[x] = red ? kPreviewYellow : kPreviewGreen;
        }
    }
    return image;
}

QImage BitPlanePreviewRenderer::render(const AreaRecord& area, const AreaPlace&) {
    switch (area.contentType) {
        case kDotText:
        case kPicture:
            return decodeBitPlanes(area);
        case kFontText:
        case kClock:
        case kClockOther:
            return blackPicture(area.width, area.height);
        default:
            return {};
    }
}

QByteArray encodePreview(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save drops any partly written bytes.
    if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) return {};
    return bytes;
}

bool savePreview(const QImage& image, const QString& path) {
    if (image.isNull()) return false;
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
}

}  // namespace glow
