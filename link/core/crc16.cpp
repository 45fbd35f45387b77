#include "crc16.h"

#include <array>

namespace glow {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

uint16_t crc16Arc(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t b : bytes) crc = uint16_t(kTable[(crc ^ b) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace glow
