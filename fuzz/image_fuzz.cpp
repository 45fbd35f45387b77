// Feeds arbitrary bytes to the bitmap file reader and the bit-plane
// conversion, the path both file exports take after reading a file.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "image_bmp.h"
#include "image_convert.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the documented output size, so that any write past it is
    // caught; converted twice over different old contents, which must not
    // show through.
    const std::span<const uint8_t> file(data, size);
    std::vector<uint8_t> zeros(glow::image::kOutputSize, 0x00);
    std::vector<uint8_t> ones(glow::image::kOutputSize, 0xFF);
    const int32_t result = glow::image::convertBmp(file, zeros.data());
    require(glow::image::convertBmp(file, ones.data()) == result);

    const bool mode = result >= 0 && result <= 3;
    const bool refusal = result == GLOW_IMAGE_BAD_FILE || result == GLOW_IMAGE_TOO_BIG ||
                         result == GLOW_IMAGE_NO_MEMORY;
    require(mode || refusal);
    if (refusal) {
        // A refused file leaves the output as it was.
        for (size_t i = 0; i < zeros.size(); ++i) require(zeros[i] == 0x00 && ones[i] == 0xFF);
    } else {
        require(zeros == ones);
    }
    return 0;
}
