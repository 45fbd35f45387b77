// A strictly bounded reader of Windows bitmap (BMP) files for the image
// exports; the formats it takes are listed in glowlink.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "glowlink.h"

namespace glow::image {

// The share of a file that the loaders read; far more than any picture that
// fits the output takes.
inline constexpr size_t kMaxBmpFileBytes = size_t(4) << 20;

// A decoded bitmap file: blue, green, red bytes per pixel, top row first,
// rows without padding.
struct BmpPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    GlowBitmap bitmap() const {
        return {width, height, width * 3, GLOW_PIXELS_BGR24, pixels.data()};
    }
};

// Decodes the bytes of a bitmap file. Returns 0, or GLOW_IMAGE_BAD_FILE,
// GLOW_IMAGE_TOO_BIG (more pixels than the output takes in any colour mode,
// found before the pixels are read) or GLOW_IMAGE_NO_MEMORY.
int32_t decodeBmp(std::span<const uint8_t> file, BmpPicture& picture) noexcept;

// Decodes the bytes of a bitmap file and converts the picture into output:
// the common path of the two file exports after the file has been read.
int32_t convertBmp(std::span<const uint8_t> file, uint8_t* output) noexcept;

}  // namespace glow::image
