// glowlink in-process against glowsim: a connection slot opened on a
// simulator endpoint, with request headers and the packet rules that
// glowdesk's transfers follow.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cust.h"
#include "frame.h"
#include "glowlink.h"
#include "simulator.h"

namespace glow::sim {
// Test names and failure messages show a transport by its name.
inline void PrintTo(Transport t, std::ostream* os) {
    *os << transportName(t);
}
}  // namespace glow::sim

namespace glow::sim::testing {

inline uint8_t transportCode(Transport t) {
    switch (t) {
        case Transport::Tcp:
            return GLOW_TRANSPORT_TCP;
        case Transport::Udp:
            return GLOW_TRANSPORT_UDP;
        case Transport::Pty:
            return GLOW_TRANSPORT_SERIAL;
    }
    return 0xFF;
}

struct Packet {
    uint8_t multi = 0, index = 0, last = 0;
};

inline GlowRequestHeader header(uint16_t route, ControllerAddress id, uint8_t type, uint8_t code,
                                size_t payloadLength = 0, Packet packet = {}) {
    frame::Header h = frame::makeHeader(route, id.zone, id.crossing, type, code, payloadLength);
    h.multiPacket = packet.multi;
    h.packetIndex = packet.index;
    h.lastPacket = packet.last;
    GlowRequestHeader out;
    std::memcpy(out.bytes, &h, sizeof out.bytes);
    return out;
}

// Polls a condition for up to `limit`; for waiting on another thread's work,
// never for measuring time.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One open slot of the library's table; closed again at the end of scope.
class LinkSlot {
public:
    LinkSlot(int slot, const EndpointInfo& endpoint, int timeoutMs = 300)
        : slot_(slot), transport_(transportCode(endpoint.transport)) {
        const int port = endpoint.transport == Transport::Pty ? 9600 : endpoint.port;
        opened_ = _QV_CONNECT_LED(slot, transport_, endpoint.address().c_str(), port, timeoutMs);
    }
    ~LinkSlot() { _QV_DISCONNECT_LED(slot_, transport_); }
    LinkSlot(const LinkSlot&) = delete;
    LinkSlot& operator=(const LinkSlot&) = delete;

    int32_t opened() const { return opened_; }
    int slot() const { return slot_; }
    link::ConnectionSlot& table() { return link::table().slot(slot_); }

    // Read exchange; `reply` receives the payload.
    int32_t read(const GlowRequestHeader& h, Bytes& reply) {
        reply.assign(frame::kMaxPayload, 0);
        int32_t length = 0;
        int32_t result = _QV_GET_LED_PARA_EX(uint8_t(slot_), transport_, h, reply.data(),
                                             int32_t(reply.size()), &length);
        reply.resize(size_t(std::max(length, 0)));
        return result;
    }
    int32_t read(uint16_t route, ControllerAddress id, uint8_t code, Bytes& reply) {
        return read(header(route, id, frame::kTypeRead, code), reply);
    }

    // Write exchange with the payload; a whole reply frame (0x80) lands in *whole.
    int32_t write(const GlowRequestHeader& h, std::span<const uint8_t> payload,
                  Bytes* whole = nullptr) {
        Bytes buffer(frame::kMaxFrame, 0);
        std::copy(payload.begin(), payload.end(), buffer.begin());
        int32_t length = 0;
        int32_t result = _QV_SET_LED_PARA_EX(uint8_t(slot_), transport_, h, buffer.data(),
                                             int32_t(buffer.size()), &length);
        if (whole) whole->assign(buffer.begin(), buffer.begin() + std::max(length, 0));
        return result;
    }
    int32_t write(uint16_t route, ControllerAddress id, uint8_t code,
                  std::span<const uint8_t> payload = {}) {
        return write(header(route, id, frame::kTypeWrite, code, payload.size()), payload);
    }

    // A long payload cut by the packet rule (data per frame = maxPacket - 24,
    // continuation flag, packet index and last index in the header), one
    // write exchange per packet. Returns 0 or the first failing result.
    int32_t writePackets(uint16_t route, ControllerAddress id, uint8_t code,
                         std::span<const uint8_t> data, size_t maxPacket) {
        const size_t chunk = maxPacket - frame::kOverhead;
        const size_t packets = std::max<size_t>(1, (data.size() + chunk - 1) / chunk);
        for (size_t i = 0; i < packets; ++i) {
            auto part = data.subspan(i * chunk, std::min(chunk, data.size() - i * chunk));
            Packet p{uint8_t(packets >= 2), uint8_t(i), uint8_t(packets - 1)};
            int32_t result =
                write(header(route, id, frame::kTypeWrite, code, part.size(), p), part);
            if (result != 0) return result;
        }
        return 0;
    }

private:
    int slot_;
    uint8_t transport_;
    int32_t opened_ = -1;
};

// Bytes that differ from block to block and from any default.
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + 31 * i + (i >> 8));
    return bytes;
}

}  // namespace glow::sim::testing
