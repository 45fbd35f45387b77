// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace glow {

uint16_t crc16Arc(std::span<const uint8_t> bytes, uint16_t crc = 0);

}  // namespace glow
