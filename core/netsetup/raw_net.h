// glowlink's raw Ethernet exports as a service, so that the network setup
// logic is handed the library through its constructor.
#pragma once

#include <cstdint>

namespace glow {

class RawNet {
public:
    virtual ~RawNet() = default;
    // _QV_NET_LED_GetNetCard: a 4,336-byte adapter list.
    virtual int32_t listAdapters(char* list) = 0;
    // _QV_NET_LED_SendArpPacket: search (mode 0) or set (mode 1); blocks 2.5 s.
    virtual int32_t sendArp(int32_t adapter, int32_t mode, const uint8_t* payload,
                            uint32_t length) = 0;
    // _QV_NET_LED_GetNetIP: the 71,680-byte result block.
    virtual uint8_t* results(uint8_t* block) = 0;
};

// The library itself.
class GlowRawNet : public RawNet {
public:
    int32_t listAdapters(char* list) override;
    int32_t sendArp(int32_t adapter, int32_t mode, const uint8_t* payload,
                    uint32_t length) override;
    uint8_t* results(uint8_t* block) override;
};

}  // namespace glow
