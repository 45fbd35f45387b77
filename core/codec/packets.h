// The packet rule of long transfers (program, firmware and font data): a
// stream cut into frames of D = maximum packet - 24 data bytes, each frame
// carrying the continuation flag (byte 10), its index (byte 14) and the last
// index (byte 15), low 8 bits. Font data puts the high bytes of both indexes
// in front of every packet's data, and its packet 0 starts with the font's
// name, type and size. Shared by glowdesk, glowctl and glowsim.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "frame.h"
#include "le.h"

namespace glow {

// The setting "最大数据包" must leave room for data and keep frames within
// 1024 bytes.
inline constexpr int32_t kMinMaxPacket = int32_t(frame::kOverhead) + 1;
inline constexpr int32_t kMaxMaxPacket = int32_t(frame::kMaxFrame);
inline bool validMaxPacket(int32_t maxPacket) {
    return maxPacket >= kMinMaxPacket && maxPacket <= kMaxMaxPacket;
}

// Firmware and font streams are built whole in one buffer of this size.
inline constexpr size_t kTransferBufferSize = 6291456;  // 6 MiB

struct PacketSlice {
    size_t offset = 0;  // into the stream
    size_t size = 0;    // data bytes; the frame's length field is size + 5
};

class PacketPlan {
public:
    // Nothing when the setting is out of range.
    static std::optional<PacketPlan> make(int32_t maxPacket, size_t total) {
        if (!validMaxPacket(maxPacket)) return std::nullopt;
        return PacketPlan(size_t(maxPacket) - frame::kOverhead, total);
    }
    PacketPlan(size_t dataPerPacket, size_t total)
        : data_(std::max<size_t>(dataPerPacket, 1)), total_(total) {}

    size_t dataPerPacket() const { return data_; }  // D
    size_t total() const { return total_; }
    size_t count() const { return (total_ + data_ - 1) / data_; }  // N

    PacketSlice slice(size_t i) const {
        size_t offset = std::min(i * data_, total_);
        return {offset, std::min(total_ - offset, data_)};
    }
    // The header bytes of packet i: flag, low 8 bits of i and of N - 1, length.
    void stamp(frame::Header& header, size_t i) const {
        header.multiPacket = count() >= 2 ? 1 : 0;
        header.packetIndex = uint8_t(i);
        header.lastPacket = uint8_t(count() - 1);
        header.length = uint16_t(slice(i).size + 5);
    }

private:
    size_t data_;
    size_t total_;
};

// Firmware stream: 4-byte file size (LE), then the file.
inline std::vector<uint8_t> buildFirmwareStream(std::span<const uint8_t> file) {
    std::vector<uint8_t> stream(4 + file.size());
    le32 size(uint32_t(file.size()));
    std::memcpy(stream.data(), size.b, 4);
    if (!file.empty()) std::memcpy(stream.data() + 4, file.data(), file.size());
    return stream;
}
inline size_t firmwareStreamSize(size_t fileSize) {
    return fileSize + 4;
}

// What packet 0 of a font carries before the file: the name (text, zero
// padded, cut to 12 bytes), the type code (1 English, 2 Chinese) and the
// size in dots.
struct FontStreamHeader {
    uint8_t name[12] = {};
    uint8_t type = 0;
    uint8_t size = 0;

    static FontStreamHeader make(std::span<const uint8_t> nameBytes, uint8_t type, uint8_t size) {
        FontStreamHeader h;
        size_t n = std::min(nameBytes.size(), sizeof h.name);
        for (size_t i = 0; i < n && nameBytes[i] != 0; ++i) h.name[i] = nameBytes[i];
        h.type = type;
        h.size = size;
        return h;
    }
};
static_assert(sizeof(FontStreamHeader) == 14);

// The font packet layout for a file of fileSize bytes and D data bytes per
// frame: N = (F + 14) / (D - 2) rounded up, stream length F + 14 + 2N.
// Nothing when D leaves no room for data after the two prefix bytes.
struct FontLayout {
    size_t packets = 0;
    size_t streamSize = 0;
};
inline std::optional<FontLayout> fontLayout(size_t fileSize, size_t dataPerPacket) {
    if (dataPerPacket <= 2) return std::nullopt;
    const size_t carried = fileSize + sizeof(FontStreamHeader);
    const size_t packets = (carried + dataPerPacket - 3) / (dataPerPacket - 2);
    return FontLayout{packets, carried + 2 * packets};
}

// The whole font stream: every packet of D bytes starts with the high bytes
// of its index and of the last index; the data after them is the header,
// then the file. Sent by the packet rule, it puts the low bytes in 14 and 15.
inline std::vector<uint8_t> buildFontStream(const FontStreamHeader& header,
                                            std::span<const uint8_t> file, size_t dataPerPacket) {
    std::optional<FontLayout> layout = fontLayout(file.size(), dataPerPacket);
    if (!layout) return {};
    std::vector<uint8_t> stream(layout->streamSize);
    const auto* head = reinterpret_cast<const uint8_t*>(&header);
    const size_t last = layout->packets - 1;
    size_t carried = 0;  // header and file bytes placed so far
    for (size_t i = 0, at = 0; i < layout->packets; ++i) {
        stream[at++] = uint8_t(i >> 8);
        stream[at++] = uint8_t(last >> 8);
        const size_t end = std::min(stream.size(), (i + 1) * dataPerPacket);
        for (; at < end; ++at, ++carried)
            stream[at] = carried < sizeof header ? head[carried] : file[carried - sizeof header];
    }
    return stream;
}

// The font packet's full 16-bit index and last index, from its header bytes
// and its two prefix bytes.
struct FontPacketNumbers {
    uint16_t index = 0;
    uint16_t last = 0;
};
inline FontPacketNumbers fontPacketNumbers(const frame::Header& header,
                                           std::span<const uint8_t> payload) {
    if (payload.size() < 2) return {header.packetIndex, header.lastPacket};
    return {uint16_t(payload[0] << 8 | header.packetIndex),
            uint16_t(payload[1] << 8 | header.lastPacket)};
}

}  // namespace glow
