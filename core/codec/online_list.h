// A relay server's online list: the payload of its 0x1F reply and of its '/'
// notifications. Route word (LE), count N, then N (zone, crossing) pairs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/codec/blocks.h"

namespace glow {

struct ControllerAddress {
    uint8_t zone = 0;
    uint8_t crossing = 0;
    bool operator==(const ControllerAddress&) const = default;
};

struct OnlineList {
    uint16_t route = 0;
    std::vector<ControllerAddress> controllers;

    bool lists(ControllerAddress a) const {
        for (const auto& c : controllers)
            if (c == a) return true;
        return false;
    }
};

// Pairs beyond the payload's end are not read, whatever N says.
inline OnlineList decodeOnlineList(std::span<const uint8_t> payload) {
    OnlineList list;
    if (payload.size() >= 2) list.route = readLe16(payload.data());
    if (payload.size() < 3) return list;
    size_t count = std::min<size_t>(payload[2], (payload.size() - 3) / 2);
    for (size_t j = 0; j < count; ++j)
        list.controllers.push_back({payload[3 + 2 * j], payload[4 + 2 * j]});
    return list;
}

// At most 255 pairs (the count is one byte); the rest are left out.
inline std::vector<uint8_t> encodeOnlineList(const OnlineList& list) {
    size_t count = std::min<size_t>(list.controllers.size(), 255);
    std::vector<uint8_t> bytes(3 + 2 * count);
    writeLe16(bytes.data(), list.route);
    bytes[2] = uint8_t(count);
    for (size_t j = 0; j < count; ++j) {
        bytes[3 + 2 * j] = list.controllers[j].zone;
        bytes[4 + 2 * j] = list.controllers[j].crossing;
    }
    return bytes;
}

}  // namespace glow
