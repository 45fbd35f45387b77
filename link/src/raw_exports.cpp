// The raw Ethernet exports: adapter list, search or set, result block.
#include "raw_ethernet.h"

using glow::link::rawnet::rawEthernet;

extern "C" {

// Exceptions must not cross the C boundary, so one thrown by the listing becomes -1 here.
GLOWLINK_API int32_t _QV_NET_LED_GetNetCard(char* adapters) {
    try {
        return rawEthernet().listAdapters(adapters);
    } catch (...) {
        return -1;
    }
}

GLOWLINK_API int32_t _QV_NET_LED_SendArpPacket(int32_t adapter, int32_t mode,
                                               const uint8_t* payload, uint32_t length) {
    try {
        // The status of the call passes through unchanged; only an exception is turned into
        // GLOW_RAW_FAILED.
        return rawEthernet().searchOrSet(adapter, mode, payload, length);
    } catch (...) {
        return GLOW_RAW_FAILED;
    }
}

GLOWLINK_API uint8_t* _QV_NET_LED_GetNetIP(uint8_t* results) {
    try {
        return rawEthernet().copyResults(results);
    } catch (...) {
        // The function returns a pointer, so null is what reports an exception.
        return nullptr;
    }
}

}  // extern "C"
