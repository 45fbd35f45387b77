/*
 * Passes each call of the link interface on to the matching library export and returns its result
 * unchanged. It keeps no state of its own; the only work is converting the frame header to and
 * from the byte structure that the library takes by value.
 */
#include "core/device/link.h"

#include <cstring>

namespace glow {
namespace {

GlowRequestHeader toWire(const frame::Header& header) {
    GlowRequestHeader wire;
    // The length copied is that of the wire array, so the frame header must be at least that long
    // and have the wire's byte layout.
    std::memcpy(wire.bytes, &header, sizeof wire.bytes);
    return wire;
}

}  // namespace

int32_t GlowLink::connect(int32_t slot, uint8_t transport, const char* address, int32_t port,
                          int32_t timeoutMs) {
    return _QV_CONNECT_LED(slot, transport, address, port, timeoutMs);
}

int32_t GlowLink::disconnect(int32_t slot, uint8_t transport) {
    return _QV_DISCONNECT_LED(slot, transport);
}

int32_t GlowLink::read(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                       int32_t capacity, int32_t* replyLength) {
    return _QV_GET_LED_PARA_EX(slot, transport, toWire(header), data, capacity, replyLength);
}

int32_t GlowLink::write(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                        int32_t capacity, int32_t* replyLength, frame::Header* replyHeader) {
    if (replyHeader == nullptr)
        return _QV_SET_LED_PARA_EX(slot, transport, toWire(header), data, capacity, replyLength);
    // The reply structure starts as a copy of the caller's header and is copied back whatever the
    // result, so bytes the library does not write keep their earlier values.
    GlowRequestHeader reply = toWire(*replyHeader);
    const int32_t result =
        _QV_SET_LED_PARA_EX2(slot, transport, toWire(header), data, capacity, replyLength, &reply);
    std::memcpy(static_cast<void*>(replyHeader), reply.bytes, sizeof reply.bytes);
    return result;
}

void GlowLink::setNotificationCallback(GlowNotificationCallback callback) {
    TestCallBack(callback);
}

}  // namespace glow
