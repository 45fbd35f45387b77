// The image conversion exports: an in-memory bitmap, or a bitmap file read by
// name in two ways that differ only in what an unloadable file gives.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image_bmp.h"
#include "image_convert.h"

namespace glow::image {
namespace {

// Reads the first kMaxBmpFileBytes of the file (all that a picture the
// output can take ever needs). Returns 0, GLOW_IMAGE_FILE_UNREADABLE or
// GLOW_IMAGE_NO_MEMORY.
int32_t readFileStart(const char* name, std::vector<uint8_t>& bytes) noexcept {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name, "rb"),
                                                               &std::fclose);
    if (!file) return GLOW_IMAGE_FILE_UNREADABLE;
    constexpr size_t kChunk = 64 * 1024;
    try {
        while (bytes.size() < kMaxBmpFileBytes) {
            const size_t had = bytes.size();
            bytes.resize(had + std::min(kChunk, kMaxBmpFileBytes - had));
            const size_t got = std::fread(bytes.data() + had, 1, bytes.size() - had, file.get());
            bytes.resize(had + got);
            if (got == 0) break;
        }
    } catch (...) {
        return GLOW_IMAGE_NO_MEMORY;
    }
    return std::ferror(file.get()) ? GLOW_IMAGE_FILE_UNREADABLE : 0;
}

int32_t convertFile(const char* name, uint8_t* output) noexcept {
    if (name == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    if (output == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    std::vector<uint8_t> bytes;
    const int32_t read = readFileStart(name, bytes);
    if (read != 0) return read;
    return convertBmp(bytes, output);
}

}  // namespace
}  // namespace glow::image

extern "C" {

GLOWLINK_API int32_t _QV_NET_Scan_Bel_Tor(const GlowBitmap* bitmap, uint8_t* output) {
    if (bitmap == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    return glow::image::convertBitmap(*bitmap, output);
}

GLOWLINK_API int32_t _QV_NET_GET_IMAGE_BUF(const char* file_name, uint8_t* output) {
    return glow::image::convertFile(file_name, output);
}

GLOWLINK_API int32_t _QV_NET_API_Scan_Bel_Tor(const char* file_name, uint8_t* output) {
    if (output == nullptr) return GLOW_IMAGE_NULL_ARGUMENT;
    const int32_t result = glow::image::convertFile(file_name, output);
    // This loader's callers take a file that cannot be loaded as an empty picture.
    if (result == GLOW_IMAGE_NULL_ARGUMENT || result == GLOW_IMAGE_FILE_UNREADABLE ||
        result == GLOW_IMAGE_BAD_FILE) {
        std::memset(output, 0, glow::image::kOutputSize);
        return 0;
    }
    return result;
}

}  // extern "C"
