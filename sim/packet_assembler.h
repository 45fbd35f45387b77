// Joins the packets of a multi-packet transfer (program, firmware or font
// data) as a controller does: packet 0 starts a new transfer, every further
// packet must carry the next index, and a packet repeated right after itself
// (the host retried because our acknowledgement got lost) is acknowledged
// again without being taken twice.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace glow::sim {

class PacketAssembler {
public:
    enum class Result { Accepted, Duplicate, OutOfSequence };

    // indexMask is 0xFF for the 8-bit numbering of program and firmware data
    // and 0xFFFF for the 16-bit numbering of font data.
    explicit PacketAssembler(uint16_t indexMask) : mask_(indexMask) {}

    Result take(uint16_t index, uint16_t last, std::span<const uint8_t> data);

    // The transfer is complete: further packets other than a repeat of the
    // final one are out of sequence until a new packet 0.
    void finish() { active_ = false; }
    void reset();
    bool active() const { return active_; }
    uint32_t packets() const { return packets_; }
    // Everything taken since packet 0; kept after the final packet so that a
    // repeated final packet can complete the transfer again, idempotently.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint16_t mask_;
    bool active_ = false;
    uint32_t packets_ = 0;
    uint16_t last_ = 0;
    uint16_t previousIndex_ = 0;
    std::vector<uint8_t> previousData_;
    std::vector<uint8_t> bytes_;
};

}  // namespace glow::sim
