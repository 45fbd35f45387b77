// Little-endian fields for byte-exact records: alignment 1, so a struct built
// from them has no padding and its offsets are those of the wire and file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glow {

struct le16 {
    uint8_t b[2] = {0, 0};

    constexpr le16() = default;
    constexpr le16(uint16_t v) : b{uint8_t(v), uint8_t(v >> 8)} {}
    constexpr operator uint16_t() const { return uint16_t(b[0] | (b[1] << 8)); }
    constexpr le16& operator=(uint16_t v) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
        return *this;
    }
};

struct le32 {
    uint8_t b[4] = {0, 0, 0, 0};

    constexpr le32() = default;
    constexpr le32(uint32_t v) : b{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)} {}
    constexpr operator uint32_t() const {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    constexpr le32& operator=(uint32_t v) {
        *this = le32(v);
        return *this;
    }
};

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace glow
