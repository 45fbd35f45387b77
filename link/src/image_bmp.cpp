/*
 * Turns the bytes of a Windows bitmap file into packed blue, green, red rows and passes them on
 * for conversion. decodeBmp copies out the headers, checks the header length, palette and pixel
 * rows against the file's length, then allocates the pixels and calls decodeRows. That order
 * matters: decodeRows itself checks palette indexes only and relies on the earlier checks for its
 * row reads. convertBmp joins both stages and returns a refusal from either.
 */
#include "image_bmp.h"

#include <cstring>

#include "image_convert.h"
#include "le.h"

namespace glow::image {
namespace {

struct BmpFileHeader {
    uint8_t magic[2];  // "BM"
    le32 fileSize;
    le16 reserved1;
    le16 reserved2;
    le32 pixelOffset;  // from the start of the file
};
// The headers are filled by memcpy from the file, so the structs must match its byte layout
// without padding.
static_assert(sizeof(BmpFileHeader) == 14);
static_assert(offsetof(BmpFileHeader, pixelOffset) == 10);

// BITMAPINFOHEADER; the later headers (V4, V5) extend it and are read as it.
struct BmpInfoHeader {
    le32 headerSize;
    le32 width;
    le32 height;  // negative: rows top-down
    le16 planes;
    le16 bitsPerPixel;
    le32 compression;
    le32 imageSize;
    le32 xPixelsPerMetre;
    le32 yPixelsPerMetre;
    le32 coloursUsed;
    le32 coloursImportant;
};
static_assert(sizeof(BmpInfoHeader) == 40);
static_assert(offsetof(BmpInfoHeader, bitsPerPixel) == 14);
static_assert(offsetof(BmpInfoHeader, coloursUsed) == 32);

constexpr uint32_t kUncompressed = 0;    // BI_RGB
constexpr size_t kPaletteEntrySize = 4;  // blue, green, red, reserved

bool isSupportedDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

// The file's pixel rows, located and checked against the file's size.
struct PixelRows {
    const uint8_t* first;  // the row stored first in the file
    size_t rowStride;
    bool topDown;
};

// Writes the top row first whatever the file's order. An index outside the palette stops it at
// once, with the pixels before it already written.
int32_t decodeRows(const PixelRows& rows, uint32_t bitsPerPixel, std::span<const uint8_t> palette,
                   BmpPicture& picture) {
    const size_t width = size_t(picture.width);
    const size_t height = size_t(picture.height);
    const size_t colourCount = palette.size() / kPaletteEntrySize;
    for (size_t y = 0; y < height; ++y) {
        // In a bottom-up file of height 3, output row 0 comes from stored row 2.
        const size_t storedRow = rows.topDown ? y : height - 1 - y;
        const uint8_t* source = rows.first + storedRow * rows.rowStride;
        uint8_t* target = picture.pixels.data() + y * width * 3;
        if (bitsPerPixel == 24) {
            std::memcpy(target, source, width * 3);
            continue;
        }
        for (size_t x = 0; x < width; ++x, target += 3) {
            if (bitsPerPixel == 32) {
                std::memcpy(target, source + x * 4, 3);
                continue;
            }
            // Indexes are packed most significant bits first.
            const size_t bitOffset = x * bitsPerPixel;
            // At 4 bits, x = 3 gives bitOffset 12: byte 1 and shift 8 - 4 - 4 = 0, the low half of
            // that byte.
            const unsigned shift = 8 - bitsPerPixel - unsigned(bitOffset % 8);
            const size_t index = (source[bitOffset / 8] >> shift) & ((1u << bitsPerPixel) - 1);
            // A file may declare fewer colours than its depth allows: with 3 colours at 4 bits,
            // indexes 3 to 15 lie past the table.
            if (index >= colourCount) return GLOW_IMAGE_BAD_FILE;
            std::memcpy(target, palette.data() + index * kPaletteEntrySize, 3);
        }
    }
    return 0;
}

}  // namespace

int32_t decodeBmp(std::span<const uint8_t> file, BmpPicture& picture) noexcept {
    BmpFileHeader fileHeader;
    BmpInfoHeader info;
    if (file.size() < sizeof fileHeader + sizeof info) return GLOW_IMAGE_BAD_FILE;
    std::memcpy(&fileHeader, file.data(), sizeof fileHeader);
    std::memcpy(&info, file.data() + sizeof fileHeader, sizeof info);
    if (fileHeader.magic[0] != 'B' || fileHeader.magic[1] != 'M') return GLOW_IMAGE_BAD_FILE;

    const uint64_t fileSize = file.size();
    // headerSize can be close to 2^32, so the sum is made in 64 bits, where it cannot wrap.
    const uint64_t headerEnd = uint64_t(sizeof fileHeader) + uint32_t(info.headerSize);
    if (info.headerSize < sizeof info || headerEnd > fileSize) return GLOW_IMAGE_BAD_FILE;

    const auto width = int32_t(uint32_t(info.width));
    const auto storedHeight = int32_t(uint32_t(info.height));
    // INT32_MIN has no positive counterpart in int32_t, so the negation below would overflow.
    if (width <= 0 || storedHeight == 0 || storedHeight == INT32_MIN) return GLOW_IMAGE_BAD_FILE;
    const int32_t height = storedHeight < 0 ? -storedHeight : storedHeight;
    const uint32_t bitsPerPixel = info.bitsPerPixel;
    if (info.planes != 1 || !isSupportedDepth(bitsPerPixel) || info.compression != kUncompressed) {
        return GLOW_IMAGE_BAD_FILE;
    }
    // Refused before anything is allocated for the pixels.
    if ((uint64_t(width) * uint64_t(height) + 7) / 8 > kOutputSize) return GLOW_IMAGE_TOO_BIG;

    // The colour table follows the header; 24- and 32-bit files use none.
    uint64_t paletteBytes = 0;
    if (bitsPerPixel <= 8) {
        const uint32_t maxColours = 1u << bitsPerPixel;
        // A count of 0 stands for the full table of the depth: 16 colours, 64 bytes, at 4 bits.
        const uint32_t colours = info.coloursUsed == 0 ? maxColours : uint32_t(info.coloursUsed);
        if (colours > maxColours) return GLOW_IMAGE_BAD_FILE;
        paletteBytes = uint64_t(colours) * kPaletteEntrySize;
    }
    const uint64_t paletteEnd = headerEnd + paletteBytes;
    const uint64_t pixelOffset = uint32_t(fileHeader.pixelOffset);
    if (paletteEnd > fileSize || pixelOffset < paletteEnd) return GLOW_IMAGE_BAD_FILE;

    // Rows are padded to 4 bytes; the padding of the last row may be missing.
    const uint64_t rowBits = uint64_t(width) * bitsPerPixel;
    // Width 5 at 24 bits is 120 bits: 15 bytes in a stride of 16. With height 2 the pixels need 16
    // + 15 = 31 bytes.
    const uint64_t rowStride = (rowBits + 31) / 32 * 4;
    const uint64_t pixelBytes = rowStride * uint64_t(height - 1) + (rowBits + 7) / 8;
    // The offset is compared first because the unsigned subtraction would wrap if it lay past the
    // end.
    if (pixelOffset > fileSize || pixelBytes > fileSize - pixelOffset) return GLOW_IMAGE_BAD_FILE;

    try {
        picture.width = width;
        picture.height = height;
        // decodeRows writes through the data pointer and never grows the vector, so it gets its
        // full size here.
        picture.pixels.assign(size_t(width) * size_t(height) * 3, 0);
    } catch (...) {
        return GLOW_IMAGE_NO_MEMORY;
    }
    const PixelRows rows{file.data() + pixelOffset, size_t(rowStride), storedHeight < 0};
    return decodeRows(rows, bitsPerPixel, file.subspan(size_t(headerEnd), size_t(paletteBytes)),
                      picture);
}

int32_t convertBmp(std::span<const uint8_t> file, uint8_t* output) noexcept {
    if (output == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    // Owns the pixels that bitmap() points to, so it has to live until convertBitmap returns.
    BmpPicture picture;
    const int32_t decoded = decodeBmp(file, picture);
    if (decoded != 0) return decoded;
    return convertBitmap(picture.bitmap(), output);
}

}  // namespace glow::image
