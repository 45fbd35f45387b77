// What an endpoint (TCP listener, UDP socket, pseudo-terminal) serves: a
// controller or a relay server. The endpoint owns the bytes on the wire; the
// peer decides what a frame means and what, if anything, goes back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "faults.h"

namespace glow::sim {

class Peer {
public:
    virtual ~Peer() = default;

    // The reply to one received frame, or nothing when the peer stays silent.
    // May sleep (reply delay); safe to call from several threads.
    virtual std::optional<Bytes> answer(std::span<const uint8_t> frame) = 0;

    // A client connected (TCP) or a datagram came from a new sender (UDP).
    virtual void connectionOpened() {}

    // While true the peer drops its connections and ignores traffic
    // (a restarting controller).
    virtual bool refusesTraffic() const { return false; }

    // Unsolicited frames produced since `seen`, which is advanced. Endpoints
    // call this on every poll cycle and send the frames to all their clients;
    // they start with kUnseen, whose first call only learns where things stand.
    static constexpr uint64_t kUnseen = ~uint64_t(0);
    virtual std::vector<Bytes> notificationsSince(uint64_t& seen) {
        (void)seen;
        return {};
    }

    virtual FaultSet& faults() = 0;

    // "3.7" for a controller, the server's name for a relay server.
    virtual std::string label() const = 0;
};

// One readable line per frame when enabled; shared by all endpoints.
class FrameLog {
public:
    using Sink = std::function<void(std::string_view)>;

    void setSink(Sink sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    bool enabled() const {
        std::lock_guard lock(mutex_);
        return bool(sink_);
    }
    void write(std::string_view line) {
        std::lock_guard lock(mutex_);
        if (sink_) sink_(line);
    }

    // "in  G 0x01 len 5 status 0 route 1 id 3.7 pkt 0/0"
    static std::string describe(std::string_view direction, std::span<const uint8_t> frame);

private:
    mutable std::mutex mutex_;
    Sink sink_;
};

}  // namespace glow::sim
