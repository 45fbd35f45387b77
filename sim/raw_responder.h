// Simulated controllers on an Ethernet segment: they answer tagged ARP
// searches with their network settings and take acknowledged settings, on a
// network interface that glowsim is given (in tests, one end of a veth pair).
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller.h"
#include "raw_frames.h"

namespace glow::sim {

class RawResponder {
public:
    // Opens the interface for capture and sending. Nothing and a reason in
    // *error when it cannot (no such interface, no raw-network capability).
    static std::unique_ptr<RawResponder> open(const std::string& interface,
                                              std::shared_ptr<FrameLog> log, std::string* error);
    ~RawResponder();  // stops
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;

    // Makes the controller answer on this segment with its MAC (by default
    // one derived from its id, see defaultMac).
    void add(std::shared_ptr<Controller> controller, std::optional<raw::Mac> mac = std::nullopt);
    const std::string& interface() const { return interface_; }
    struct Member {
        std::shared_ptr<Controller> controller;
        raw::Mac mac;
    };
    std::vector<Member> members() const;

    // Stops the thread and closes the interface; idempotent.
    void stop();

    // Searches answered and settings applied (counted per controller).
    uint64_t searchesAnswered() const { return searches_; }
    uint64_t settingsApplied() const { return settings_; }

    // 02:47:4C:53:zone:crossing, a locally administered address.
    static raw::Mac defaultMac(ControllerAddress id);

private:
    RawResponder(std::string interface, pcap_t* handle, std::shared_ptr<FrameLog> log);
    void run();
    void handle(std::span<const uint8_t> frame);

    const std::string interface_;
    pcap_t* handle_;
    std::shared_ptr<FrameLog> log_;
    mutable std::mutex mutex_;
    std::vector<Member> members_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> searches_{0};
    std::atomic<uint64_t> settings_{0};
    std::thread thread_;
};

// The settings a controller reports: the first 16 bytes of its block 0x03.
raw::NetworkSettings networkSettings(const Controller& controller);

}  // namespace glow::sim
