// The exported C interface and the library's one connection table, created
// when the library is loaded and torn down when it is unloaded.
#include <exception>

#include "cust.h"

namespace glow::link {
namespace {

// Shared by all the exports below, which reach it through table(), so slots and the callback
// belong to the whole process and not to one caller.
cust theTable;

// No exception may cross the C interface.
template <typename F>
int32_t guarded(F&& f) noexcept {
    // Runs the callable at once on the calling thread, so the lambdas below may capture their
    // arguments by reference. Any exception becomes -1.
    try {
        return f();
    } catch (...) {
        return -1;
    }
}

}  // namespace

cust& table() { return theTable; }

}  // namespace glow::link

using glow::link::guarded;
using glow::link::table;

extern "C" {

// Returns a callback pointer and not an int32_t, so it calls the table without guarded.
GLOWLINK_API GlowNotificationCallback TestCallBack(GlowNotificationCallback callback) {
    return table().setCallback(callback);
}

GLOWLINK_API int32_t _QV_CONNECT_LED(int32_t slot, uint8_t transport, const char* address,
                                     int32_t port, int32_t timeout_ms) {
    return guarded([&] { return table().connect(slot, transport, address, port, timeout_ms); });
}

GLOWLINK_API int32_t _QV_DISCONNECT_LED(int32_t slot, uint8_t transport) {
    return guarded([&] { return table().disconnect(slot, transport); });
}

// The first argument of exchange, true here, separates the GET exports from the SET ones. The
// caller states no capacity, so a fixed kMaxPayload is passed, and the null pointer means no reply
// length is asked for.
GLOWLINK_API int32_t _QV_GET_LED_PARA(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                      uint8_t* data) {
    return guarded([&] {
        return table().exchange(true, slot, transport, header, data, glow::frame::kMaxPayload,
                                nullptr);
    });
}

// The fixed capacity here is kMaxFrame, not the kMaxPayload of the GET call.
GLOWLINK_API int32_t _QV_SET_LED_PARA(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                      uint8_t* data) {
    return guarded([&] {
        return table().exchange(false, slot, transport, header, data, glow::frame::kMaxFrame,
                                nullptr);
    });
}

// Takes the capacity from the caller. Zero or a negative value becomes 0, because a cast of -1 to
// size_t would give the largest possible size.
GLOWLINK_API int32_t _QV_GET_LED_PARA_EX(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                         uint8_t* data, int32_t capacity,
                                         int32_t* reply_length) {
    return guarded([&] {
        return table().exchange(true, slot, transport, header, data,
                                capacity > 0 ? size_t(capacity) : 0, reply_length);
    });
}

// Clamps the capacity like the GET variant, but passes false to exchange.
GLOWLINK_API int32_t _QV_SET_LED_PARA_EX(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                         uint8_t* data, int32_t capacity,
                                         int32_t* reply_length) {
    return guarded([&] {
        return table().exchange(false, slot, transport, header, data,
                                capacity > 0 ? size_t(capacity) : 0, reply_length);
    });
}

// Differs from the call above only in passing reply_header on to exchange.
GLOWLINK_API int32_t _QV_SET_LED_PARA_EX2(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                          uint8_t* data, int32_t capacity, int32_t* reply_length,
                                          GlowRequestHeader* reply_header) {
    return guarded([&] {
        return table().exchange(false, slot, transport, header, data,
                                capacity > 0 ? size_t(capacity) : 0, reply_length, reply_header);
    });
}

}  // extern "C"
