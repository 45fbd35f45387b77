/*
 * Hands each raw-network call straight to its glowlink library function and returns the result
 * unchanged, so callers need not include the library's header.
 */
#include "core/netsetup/raw_net.h"

#include "glowlink.h"

namespace glow {

int32_t GlowRawNet::listAdapters(char* list) {
    return _QV_NET_LED_GetNetCard(list);
}

int32_t GlowRawNet::sendArp(int32_t adapter, int32_t mode, const uint8_t* payload,
                            uint32_t length) {
    return _QV_NET_LED_SendArpPacket(adapter, mode, payload, length);
}

uint8_t* GlowRawNet::results(uint8_t* block) {
    return _QV_NET_LED_GetNetIP(block);
}

}  // namespace glow
