/*
 * Turns a picture in one of four pixel layouts into one or two planes of one bit per pixel.
 * convertBitmap checks the description and picks the convert instance for the layout; convert
 * scans the picture for its colour mode, clears the output and draws. Modes 0 to 2 draw one plane
 * of all pixels that are not black, while mode 3 sorts pixels into a red and a green plane. The
 * drawing only ORs bits in, so the output must be cleared before it.
 */
#include "image_convert.h"

#include <algorithm>
#include <cstring>

namespace glow::image {
namespace {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// One pixel layout: where red, green and blue sit inside a pixel of Size bytes.
template <int RedAt, int GreenAt, int BlueAt, int Size>
struct PixelLayout {
    static constexpr size_t size = Size;
    static Rgb read(const uint8_t* pixel) { return {pixel[RedAt], pixel[GreenAt], pixel[BlueAt]}; }
};

using Bgrx32 = PixelLayout<2, 1, 0, 4>;
using Rgbx32 = PixelLayout<0, 1, 2, 4>;
using Rgb24 = PixelLayout<0, 1, 2, 3>;
using Bgr24 = PixelLayout<2, 1, 0, 3>;

// Returns 0 for an unknown layout, which convertBitmap uses as its test for a valid one.
size_t bytesPerPixel(int32_t layout) {
    switch (layout) {
        case GLOW_PIXELS_BGRX32:
        case GLOW_PIXELS_RGBX32:
            return 4;
        case GLOW_PIXELS_RGB24:
        case GLOW_PIXELS_BGR24:
            return 3;
        default:
            return 0;
    }
}

bool isBlack(Rgb c) {
    return (c.red | c.green | c.blue) == 0;
}
// The exact tests choose the colour mode; the wider ones further down sort the pixels once mode 3
// is chosen.
bool isExactRed(Rgb c) {
    return c.red == 255 && c.green == 0 && c.blue == 0;
}
bool isExactGreen(Rgb c) {
    return c.red == 0 && c.green == 128 && c.blue == 0;
}
bool isExactYellow(Rgb c) {
    return c.red == 255 && c.green == 255 && c.blue == 0;
}
// Reddish, greenish and yellowish exclude one another: reddish needs green at 0, greenish needs
// red at 0, and yellowish needs both at 89 or more.
bool isReddish(Rgb c) {
    return c.red >= 89 && c.green == 0 && c.blue == 0;
}
bool isGreenish(Rgb c) {
    return c.red == 0 && c.blue == 0 && c.green >= 45 && c.green <= 145;
}
bool isYellowish(Rgb c) {
    return c.red >= 89 && c.green >= 89 && c.blue == 0;
}

// A view that borrows the caller's pixels and checks no coordinates. It relies on convertBitmap
// having checked the size and stride.
template <class Layout>
class Picture {
  public:
    Picture(const GlowBitmap& bitmap)
        : pixels_(bitmap.pixels),
          stride_(size_t(bitmap.stride)),
          width_(bitmap.width),
          height_(bitmap.height) {}

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const {
        return Layout::read(pixels_ + size_t(y) * stride_ + size_t(x) * Layout::size);
    }

    // Returns 0 when no exact colour occurs, 1 for red, 2 for green and 3 for both or for any
    // yellow. One exact pixel is enough: a single (0, 128, 0) in an otherwise white picture gives
    // 2.
    int colourMode() const {
        bool red = false;
        bool green = false;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const Rgb c = at(x, y);
                if (isExactYellow(c)) return 3;
                red = red || isExactRed(c);
                green = green || isExactGreen(c);
            }
            // Yellow settles the mode at once; red with green is tested after each full row, which
            // gives the same result.
            if (red && green) return 3;
        }
        return red ? 1 : green ? 2 : 0;
    }

    // Searches the 5 by 5 square around the pixel, clamped to the picture: at (0, 0) it covers 0
    // to 2 both ways. The pixel itself is included, but a reddish or greenish one can never match.
    bool yellowishAround(int x, int y) const {
        const int top = std::max(y - 2, 0);
        const int bottom = std::min(y + 2, height_ - 1);
        const int left = std::max(x - 2, 0);
        const int right = std::min(x + 2, width_ - 1);
        for (int ny = top; ny <= bottom; ++ny) {
            for (int nx = left; nx <= right; ++nx) {
                if (isYellowish(at(nx, ny))) return true;
            }
        }
        return false;
    }

  private:
    const uint8_t* pixels_;
    size_t stride_;
    int width_;
    int height_;
};

// Runs over the pixels in row order with the plane's bit counter, which is
// not restarted per row: for widths that are not a multiple of 8 the bit
// inside a byte follows the pixel's index in the whole picture.
template <class Layout, class Visit>
void forEachBit(const Picture<Layout>& picture, Visit&& visit) {
    // With width 16, row 1 starts at byte 2 with bit 0x80. With width 12, rowBytes is 1 and row 1
    // starts at byte 1 with bit 0x08, since the counter is then 12.
    const size_t rowBytes = size_t(picture.width()) / 8;
    uint32_t counter = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const size_t rowStart = size_t(y) * rowBytes;
        for (int x = 0; x < picture.width(); ++x, ++counter) {
            visit(x, y, rowStart + size_t(x) / 8, uint8_t(0x80u >> (counter & 7u)));
        }
    }
}

template <class Layout>
void drawSingleColour(const Picture<Layout>& picture, uint8_t* plane) {
    forEachBit(picture, [&](int x, int y, size_t byte, uint8_t bit) {
        if (!isBlack(picture.at(x, y))) plane[byte] |= bit;
    });
}

template <class Layout>
void drawTwoColour(const Picture<Layout>& picture, uint8_t* red, uint8_t* green) {
    // A pixel outside the three colour ranges sets no bit here: white, lit in a single plane,
    // stays dark because its blue is not 0.
    forEachBit(picture, [&](int x, int y, size_t byte, uint8_t bit) {
        const Rgb c = picture.at(x, y);
        if (isBlack(c)) return;
        const bool reddish = isReddish(c);
        const bool greenish = isGreenish(c);
        // Red and green pixels next to a yellow stroke are its antialiased fringe.
        if ((reddish || greenish) && picture.yellowishAround(x, y)) return;
        if (reddish) {
            red[byte] |= bit;
        } else if (greenish) {
            green[byte] |= bit;
        } else if (isYellowish(c)) {
            red[byte] |= bit;
            green[byte] |= bit;
        }
    });
}

template <class Layout>
int32_t convert(const GlowBitmap& bitmap, uint8_t* output) {
    const Picture<Layout> picture(bitmap);
    const uint64_t pixelCount = uint64_t(bitmap.width) * uint64_t(bitmap.height);
    const uint64_t planeBytes = (pixelCount + 7) / 8;
    // A 64 by 32 picture has 2048 pixels: the second plane starts at byte 256 and mode 3 needs 512
    // bytes in all.
    const uint64_t secondPlaneStart = pixelCount / 8;

    const int mode = picture.colourMode();
    // This refusal comes before the memset, so the output is still untouched when it is returned.
    if (mode == 3 && secondPlaneStart + planeBytes > kOutputSize) return GLOW_IMAGE_TOO_BIG;

    // Every byte index below is < planeBytes (the counted bits never pass the
    // pixel count), so the checks above keep all writes inside the output.
    std::memset(output, 0, kOutputSize);
    if (mode == 3) {
        drawTwoColour(picture, output, output + secondPlaneStart);
    } else {
        drawSingleColour(picture, output);
    }
    return mode;
}

}  // namespace

int32_t convertBitmap(const GlowBitmap& bitmap, uint8_t* output) noexcept {
    if (output == nullptr || bitmap.pixels == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    const size_t pixelSize = bytesPerPixel(bitmap.layout);
    if (bitmap.width <= 0 || bitmap.height <= 0 || pixelSize == 0) return GLOW_IMAGE_BAD_BITMAP;
    // A negative stride is refused before the cast, which would make it a huge number. Width 10 at
    // 4 bytes per pixel needs a stride of at least 40.
    if (bitmap.stride < 0 || uint64_t(bitmap.stride) < uint64_t(bitmap.width) * pixelSize) {
        return GLOW_IMAGE_BAD_BITMAP;
    }
    // The smallest need, that of a single plane, is settled before any pixel is read.
    const uint64_t pixelCount = uint64_t(bitmap.width) * uint64_t(bitmap.height);
    if ((pixelCount + 7) / 8 > kOutputSize) return GLOW_IMAGE_TOO_BIG;

    switch (bitmap.layout) {
        case GLOW_PIXELS_BGRX32:
            return convert<Bgrx32>(bitmap, output);
        case GLOW_PIXELS_RGBX32:
            return convert<Rgbx32>(bitmap, output);
        case GLOW_PIXELS_RGB24:
            return convert<Rgb24>(bitmap, output);
        // Unknown layouts were refused above, so only GLOW_PIXELS_BGR24 gets here.
        default:
            return convert<Bgr24>(bitmap, output);
    }
}

}  // namespace glow::image
