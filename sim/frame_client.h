// A bare frame client over a loopback socket: sends whole frames and takes
// whole frames back, with nothing of glowlink's slots, retries or receive
// thread. Tests use it where they must see exactly what a peer sends (or
// that it sends nothing); benchmarks use it as the baseline round trip.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "endpoints.h"
#include "frame.h"

namespace glow::sim {

class FrameClient {
public:
    // Connects to 127.0.0.1:port over TCP, or binds a UDP socket that sends
    // there. Nothing and a reason in *error on failure.
    static std::unique_ptr<FrameClient> open(Transport transport, uint16_t port,
                                             std::string* error = nullptr);
    ~FrameClient();
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    bool send(std::span<const uint8_t> bytes);
    // The next whole frame (TCP: cut from the stream by start bytes and
    // length; UDP: one datagram), or nothing within the timeout or when the
    // peer closed the connection.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout);
    std::optional<Bytes> exchange(std::span<const uint8_t> request,
                                  std::chrono::milliseconds timeout);
    // TCP: true once the peer has closed the connection.
    bool closedByPeer() const { return closed_; }

private:
    FrameClient(Transport transport, int fd) : transport_(transport), fd_(fd) {}

    Transport transport_;
    int fd_;
    bool closed_ = false;
    frame::StreamFramer framer_;
    std::deque<Bytes> frames_;
};

}  // namespace glow::sim
