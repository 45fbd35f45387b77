// glowlink's raw Ethernet exports driven as glowdesk drives them, from a
// thread in a test namespace, and the result block read back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "glowlink.h"
#include "netns.h"

namespace glow::testing {

struct RawRecord {
    int workMode = 0, protocol = 0;
    std::string ip, mask, gateway;
    int port = 0;
};

struct RawResults {
    std::vector<RawRecord> records;  // up to the first empty IP text
    int ack = 0;                     // byte 0 of record 1023
};

inline RawResults readRawResults() {
    std::vector<uint8_t> block(GLOW_RESULT_BLOCK_SIZE, 0);
    RawResults r;
    if (_QV_NET_LED_GetNetIP(block.data()) != block.data()) return r;
    for (int n = 0; n < GLOW_RESULT_RECORDS - 1; ++n) {
        const uint8_t* p = &block[size_t(n) * GLOW_RESULT_RECORD_SIZE];
        if (p[2] == 0) break;
        auto text = [&](int offset) {
            return std::string(reinterpret_cast<const char*>(p + offset));
        };
        r.records.push_back({p[0], p[1], text(2), text(18), text(34), p[50] | p[51] << 8});
    }
    r.ack = block[GLOW_RESULT_ACK_OFFSET];
    return r;
}

// Lists the adapters and runs one search (mode 0) or set (mode 1) on the one
// named `interface`, on a thread in namespace `ns`. Returns the call's result
// (GLOW_RAW_NO_ADAPTER when the interface is not listed).
inline int32_t rawCall(NetnsPair& net, const std::string& ns, const std::string& interface,
                       int32_t mode = 0, const std::vector<uint8_t>& payload = {}) {
    return net.inside(ns, [&] {
        std::vector<char> list(GLOW_ADAPTER_LIST_SIZE, 0);
        int32_t count = _QV_NET_LED_GetNetCard(list.data());
        int32_t number = 0;
        for (int32_t n = 0; n < count; ++n)
            if (std::string(&list[size_t(n) * GLOW_ADAPTER_ENTRY_SIZE + 16])
                    .rfind(interface + " ", 0) == 0)
                number = n + 1;
        return _QV_NET_LED_SendArpPacket(number, mode, payload.empty() ? nullptr : payload.data(),
                                         uint32_t(payload.size()));
    });
}

}  // namespace glow::testing
