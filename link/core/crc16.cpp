#include "crc16.h"

#include <array>
#include <bit>
#include <cstring>

namespace glow {
namespace {

// kTables[k][b]: the register after byte b and then k zero bytes, from a
// zero register. Eight of them let the loop below take eight bytes per step
// (slicing-by-8): every request and reply is checked, and a 1,000-byte
// program packet costs a quarter of the byte-at-a-time time.
using Table = std::array<uint16_t, 256>;

constexpr std::array<Table, 8> makeTables() {
    std::array<Table, 8> tables{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = tables[k - 1][i];
            tables[k][i] = uint16_t((prev >> 8) ^ tables[0][prev & 0xFF]);
        }
    return tables;
}

constexpr auto kTables = makeTables();

uint16_t byteAtATime(const uint8_t* p, size_t n, uint16_t crc) {
    for (size_t i = 0; i < n; ++i) crc = uint16_t(kTables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace

uint16_t crc16Arc(std::span<const uint8_t> bytes, uint16_t crc) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            v ^= crc;
            crc = uint16_t(kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^
                           kTables[5][(v >> 16) & 0xFF] ^ kTables[4][(v >> 24) & 0xFF] ^
                           kTables[3][(v >> 32) & 0xFF] ^ kTables[2][(v >> 40) & 0xFF] ^
                           kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56]);
        }
    }
    return byteAtATime(p, n, crc);
}

}  // namespace glow
