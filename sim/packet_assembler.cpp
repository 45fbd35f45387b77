/*
 * Sorts each incoming packet into a repeat, the next in order, the start of a transfer or out of
 * sequence, tested in that order, and appends only accepted data.
 */
#include "packet_assembler.h"

#include <algorithm>

namespace glow::sim {

PacketAssembler::Result PacketAssembler::take(uint16_t index, uint16_t last,
                                              std::span<const uint8_t> data) {
    const bool repeat = packets_ > 0 && index == previousIndex_ && last == last_ &&
                        std::ranges::equal(data, previousData_);
    if (repeat) return Result::Duplicate;
    // packets_ itself never wraps, so it is masked for the comparison: with mask 0xFF, index 0
    // after 256 packets continues the transfer.
    const bool next = active_ && last == last_ && index == (packets_ & mask_);
    if (index == 0 && !next) {
        // A new transfer (an 8-bit index that wraps to 0 mid-transfer is not one).
        bytes_.clear();
        packets_ = 0;
        active_ = true;
        last_ = last;
    } else if (!next) {
        reset();
        return Result::OutOfSequence;
    }
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    ++packets_;
    previousIndex_ = index;
    previousData_.assign(data.begin(), data.end());
    return Result::Accepted;
}

void PacketAssembler::reset() {
    active_ = false;
    packets_ = 0;
    previousData_.clear();
    bytes_.clear();
}

}  // namespace glow::sim
