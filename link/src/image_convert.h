// Conversion of a picture into the controller's bit planes, shared by the
// three image exports. See the image section of glowlink.h for the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "glowlink.h"

namespace glow::image {

inline constexpr size_t kOutputSize = GLOW_IMAGE_BUFFER_SIZE;

// Checks the bitmap description, finds the colour mode, and fills output
// (kOutputSize bytes). Returns the mode or a GLOW_IMAGE_ refusal, in which
// case output is untouched. The description must address readable memory.
int32_t convertBitmap(const GlowBitmap& bitmap, uint8_t* output) noexcept;

}  // namespace glow::image
